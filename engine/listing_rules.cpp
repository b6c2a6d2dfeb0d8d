/*
 * Both rules search one listing line without keeping state, and both reject a match at position 0,
 * so some text must come before the path.
 */
#include "engine/listing_rules.h"

#include "engine/path_rules.h"

namespace tolvin {

bool IsManifestLine(std::string_view line) {
    auto at = line.find(kManifestEntry);
    return at != std::string_view::npos && at >= 1;
}

std::optional<std::string> PreinstalledAppEntry(std::string_view line) {
    auto at = line.find(kAppFolderEntry);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    auto entry = line.substr(at);
    if (LowerAscii(ExtensionOf(entry)) != ".apk") return std::nullopt;
    return std::string(entry);
}

}  // namespace tolvin
