#include "engine/job/rom_scan.h"

#include <vector>

#include "engine/archive/listing_rules.h"
#include "engine/job/work_area.h"
#include "engine/os/file_ops.h"
#include "engine/rom/block_rom.h"
#include "engine/rom/job_events.h"
#include "engine/rom/opened_rom.h"

namespace tolvin {

namespace {

// The image's applications are read from the image, unpacked in a work area of the scan's own.
bool ScanImage(const Workspace& workspace, const OpenedRom& rom, JobEventSink& sink,
               StopSignal* stop) {
    bool listed = false;
    {
        WorkArea area(workspace, "scan");
        if (area.Ready()) {
            listed = block::ScanBlockRom(workspace, area.Folder(), rom, sink, stop);
        } else {
            sink.Report({JobEventKind::WorkFolderNotMade, workspace.StagingRoot()});
        }
    }
    // The work area takes an empty Temp with it; a job expects to find one.
    MakeFolder(workspace.StagingRoot());
    return listed;
}

}  // namespace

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
    // One listing tells what the package is and, for a file-based one, its applications. A
    // package the job would refuse is told so here, for the same reasons.
    const RomOpening opening = OpenRom(workspace, romPath, stop);
    if (!ReportOpening(opening, workspace, romPath, sink)) {
        sink.Report({JobEventKind::ScanDone});
        return false;
    }
    const OpenedRom& rom = *opening.Rom;
    bool listed = true;
    if (rom.BlockBased()) {
        listed = ScanImage(workspace, rom, sink, stop);
    } else {
        for (const auto& [path, size] : rom.Contents().Files()) {
            if (auto application = PreinstalledAppEntry(path)) {
                sink.Report({JobEventKind::ScanItem, std::move(*application)});
            }
        }
    }
    sink.Report({JobEventKind::ScanDone});
    return listed;
}

}  // namespace tolvin
