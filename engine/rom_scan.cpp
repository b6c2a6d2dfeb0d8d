#include "engine/rom_scan.h"

#include <vector>

#include "engine/archive_listing.h"
#include "engine/file_ops.h"
#include "engine/listing_rules.h"
#include "engine/job_events.h"

namespace tolvin {

bool ScanRom(const Workspace& workspace, const std::string& romPath, JobEventSink& sink,
             StopSignal* stop) {
    // The listing needs no work files; Temp is made as a job expects to find it, and stays.
    MakeFolder(workspace.ProgramFolder);
    MakeFolder(workspace.StagingRoot());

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
        for (const auto& application : applications) sink.Report({JobEventKind::ScanItem, application});
    }
    sink.Report({JobEventKind::ScanDone});
    return listed;
}

}  // namespace tolvin
