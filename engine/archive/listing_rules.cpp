#include "engine/archive/listing_rules.h"

#include "engine/os/path_rules.h"

namespace tolvin {

bool IsManifestEntry(std::string_view entryPath) {
    return entryPath.find(kManifestEntry) != std::string_view::npos;
}

std::optional<std::string> PreinstalledAppEntry(std::string_view entryPath) {
    auto at = entryPath.find(kAppFolderEntry);
    if (at == std::string_view::npos) at = entryPath.find(kPrivAppFolderEntry);
    if (at == std::string_view::npos) return std::nullopt;
    if (LowerAscii(ExtensionOf(entryPath.substr(at))) != ".apk") return std::nullopt;
    // The whole entry, never a tail of it: a removal must name what the package holds.
    return std::string(entryPath);
}

bool IsPrivAppEntry(std::string_view entry) {
    return entry.size() > kPrivAppFolderEntry.size() &&
           entry.substr(0, kPrivAppFolderEntry.size()) == kPrivAppFolderEntry &&
           entry[kPrivAppFolderEntry.size()] == '/';
}

}  // namespace tolvin
