#include "engine/rom_scan.h"

#include <vector>

#include "engine/archive_listing.h"
#include "engine/block/block_rom.h"
#include "engine/file_ops.h"
#include "engine/job_events.h"
#include "engine/listing_rules.h"
#include "engine/work_area.h"

namespace tolvin {

bool ScanRom(const Workspace& workspace, const std::string& romPath, JobEventSink& sink,
             StopSignal* stop) {
    // A package that carries its system partition as an image lists the image's own, which
    // is unpacked in a work area of the scan's own.
    std::optional<bool> blockScanned;
    {
        WorkArea area(workspace, "scan");
        if (area.Ready())
            blockScanned = block::ScanBlockRom(workspace, area.Folder(), romPath, sink, stop);
    }
    // The listing needs no work files; Temp is made as a job expects to find it, and stays.
    MakeFolder(workspace.ProgramFolder);
    MakeFolder(workspace.StagingRoot());

    if (blockScanned) {
        sink.Report({JobEventKind::ScanDone});
        return *blockScanned;
    }

    // Only the applications are kept, never the whole listing. They are offered only from a
    // listing that ran to its end: a damaged package is rejected by the job anyway.
    std::vector<std::string> applications;
    const auto listing = ListArchive(
        workspace, romPath,
        [&applications](const ArchiveEntry& entry) {
            if (entry.IsFolder) return;
            if (auto application = PreinstalledAppEntry(entry.Path)) {
                applications.push_back(std::move(*application));
            }
        },
        stop);
    const bool listed = listing.Complete();
    if (listed) {
        for (const auto& application : applications)
            sink.Report({JobEventKind::ScanItem, application});
    }
    sink.Report({JobEventKind::ScanDone});
    return listed;
}

}  // namespace tolvin
