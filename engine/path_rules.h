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

// ASCII lower case; other bytes unchanged.
std::string LowerAscii(std::string_view text);

// The ".odex" entry that travels with an application entry.
std::string CompanionEntry(std::string_view entry);

}  // namespace tolvin
