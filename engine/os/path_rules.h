#pragma once

#include <string>
#include <string_view>

namespace tolvin {

// The separator of paths and of archive entries, on disk and inside packages.
inline constexpr char kSeparator = '/';

// The final component: the text after the last "/".
std::string FileNamePart(std::string_view path);

// The path without its final component, keeping the trailing "/" ("/a/b" -> "/a/").
std::string FolderPart(std::string_view path);

// The extension of a path: from its last "." to the end, provided no "/" and no space
// follows that "."; otherwise empty.
std::string ExtensionOf(std::string_view path);

// A removal entry as every rule reads it: "\\" (typed by Windows habit) is taken as "/".
// Applied once where an entry comes in, so the protected check, the listing's rules and the
// image's rebuild all see one path.
std::string NormalizedEntry(std::string_view entry);

// ASCII lower case; other bytes unchanged.
std::string LowerAscii(std::string_view text);

// The longest file name a Linux file system takes, in bytes (NAME_MAX).
inline constexpr std::size_t kFileNameMax = 255;

// name made to fit in maxBytes bytes: the end of its stem goes first, its extension stays
// (unless the extension alone is too long), and a UTF-8 character is never cut in two.
std::string FitFileName(std::string_view name, std::size_t maxBytes);

// The ".odex" entry that travels with an application entry.
std::string CompanionEntry(std::string_view entry);

}  // namespace tolvin
