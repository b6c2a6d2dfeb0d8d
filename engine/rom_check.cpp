#include "engine/rom_check.h"

#include "engine/archive_listing.h"
#include "engine/listing_rules.h"

namespace tolvin {

bool CheckRomPackage(const Workspace& workspace, const std::string& workFolder,
                     const std::string& romPath, StopSignal* stop) {
    bool supported = false;
    ListArchive(
        workspace, workFolder, romPath,
        [&supported](const std::string& line) {
            supported = IsManifestLine(line);
            return supported;
        },
        stop);
    return supported;
}

}  // namespace tolvin
