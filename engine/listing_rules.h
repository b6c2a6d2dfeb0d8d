#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// Pure rules applied to the archiver's listing lines, one line at a time.

// The manifest every supported ROM package carries.
inline constexpr std::string_view kManifestEntry = "META-INF/MANIFEST.MF";
// Where pre-installed applications live inside a ROM package.
inline constexpr std::string_view kAppFolderEntry = "system/app";

// True when the line names the manifest: first occurrence found at position 1 or later.
bool IsManifestLine(std::string_view line);

// The application entry a listing line reports, if any: the text from the first
// "system/app" (not at the line's start) to the end of the line, when its extension is
// ".apk" in any letter case.
std::optional<std::string> PreinstalledAppEntry(std::string_view line);

}  // namespace tolvin
