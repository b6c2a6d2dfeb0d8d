#include "engine/job/rom_scan.h"

#include <vector>

#include "engine/archive/archive_listing.h"
#include "engine/rom/block_rom.h"
#include "engine/os/file_ops.h"
#include "engine/rom/job_events.h"
#include "engine/archive/listing_rules.h"
#include "engine/job/work_area.h"

namespace tolvin {

bool ScanRom(const Workspace& workspace, const std::string& romPath, JobEventSink& sink,
             StopSignal* stop) {
    // The job's rule for its folders: a Temp that is a link or no folder is refused, not used.
    // Temp is made as a job expects to find it, and stays.
    for (const std::string& folder : {workspace.ProgramFolder, workspace.StagingRoot()}) {
        const OwnFolderState state = PrepareOwnFolder(folder);
        if (state == OwnFolderState::Ready) continue;
        sink.Report({state == OwnFolderState::CannotCreate ? JobEventKind::WorkFolderNotMade
                                                           : JobEventKind::WorkFolderUnusable,
                     folder});
        sink.Report({JobEventKind::ScanDone});
        return false;
    }
    // A package that carries its system partition as an image lists the image's own, which
    // is unpacked in a work area of the scan's own. Without one the scan cannot tell what the
    // package is, and must not take it for a file-based one that has no applications.
    std::optional<bool> blockScanned;
    {
        WorkArea area(workspace, "scan");
        if (!area.Ready()) {
            sink.Report({JobEventKind::WorkFolderNotMade, workspace.StagingRoot()});
            sink.Report({JobEventKind::ScanDone});
            return false;
        }
        blockScanned = block::ScanBlockRom(workspace, area.Folder(), romPath, sink, stop);
    }
    // The work area takes an empty Temp with it; a job expects to find one.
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
