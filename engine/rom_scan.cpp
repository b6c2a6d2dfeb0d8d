#include "engine/rom_scan.h"

#include "engine/archive_listing.h"
#include "engine/block/block_rom.h"
#include "engine/job_events.h"
#include "engine/listing_rules.h"
#include "engine/work_area.h"

namespace tolvin {

bool ScanRom(const Workspace& workspace, const std::string& romPath, JobEventSink& sink,
             StopSignal* stop) {
    bool listed = false;
    {
        WorkArea area(workspace, "scan");
        // A package that carries its system partition as an image lists the image's own.
        std::optional<bool> blockScanned;
        if (area.Ready())
            blockScanned = block::ScanBlockRom(workspace, area.Folder(), romPath, sink, stop);
        if (blockScanned) {
            listed = *blockScanned;
        } else if (area.Ready()) {
            listed = ListArchive(
                workspace, area.Folder(), romPath,
                [&sink](const std::string& line) {
                    if (auto entry = PreinstalledAppEntry(line)) {
                        sink.Report({JobEventKind::ScanItem, *entry});
                    }
                    return false;
                },
                stop);
        }
    }
    sink.Report({JobEventKind::ScanDone});
    return listed;
}

}  // namespace tolvin
