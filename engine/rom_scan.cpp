#include "engine/rom_scan.h"

#include "engine/archive_listing.h"
#include "engine/listing_rules.h"
#include "engine/messages.h"
#include "engine/work_area.h"

namespace tolvin {

bool ScanRom(const Workspace& workspace, const std::string& romPath, MessageSink& sink,
             StopSignal* stop) {
    bool listed = false;
    {
        WorkArea area(workspace, "scan");
        if (area.Ready()) {
            listed = ListArchive(
                workspace, area.Folder(), romPath,
                [&sink](const std::string& line) {
                    if (auto entry = PreinstalledAppEntry(line)) {
                        sink.Send(UM_SCAN_ITEM, *entry);
                    }
                    return false;
                },
                stop);
        }
    }
    sink.Send(UM_SCAN_DONE, {});
    return listed;
}

}  // namespace tolvin
