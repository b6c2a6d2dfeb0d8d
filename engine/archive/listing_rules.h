#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// Pure rules applied to the path of one archive entry, as the listing gives it. They look at
// entry paths only: the archive's comment, its own path and the archiver's remarks never
// count. Callers pass files only; a folder is neither a manifest nor an application.

// The manifest every supported ROM package carries.
inline constexpr std::string_view kManifestEntry = "META-INF/MANIFEST.MF";
// Where pre-installed applications live inside a ROM package.
inline constexpr std::string_view kAppFolderEntry = "system/app";

// True when the entry path holds the manifest's path, letter case exact, anywhere in it.
bool IsManifestEntry(std::string_view entryPath);

// Where privileged applications live; they are offered for removal like the others.
inline constexpr std::string_view kPrivAppFolderEntry = "system/priv-app";

// The application entry an entry path reports, if any: the whole entry path, when it holds
// "system/app" (or, when it has none, "system/priv-app") and the text from there on has the
// extension ".apk" in any letter case.
std::optional<std::string> PreinstalledAppEntry(std::string_view entryPath);

// True for an application entry of a privileged application (below system/priv-app/).
bool IsPrivAppEntry(std::string_view entry);

}  // namespace tolvin
