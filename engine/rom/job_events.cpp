#include "engine/rom/job_events.h"

namespace tolvin {

WorkerMessage MessageFor(JobEventKind kind) {
    switch (kind) {
        case JobEventKind::JobDone:
            return UM_JOB_DONE;
        case JobEventKind::ScanItem:
            return UM_SCAN_ITEM;
        case JobEventKind::ScanDone:
            return UM_SCAN_DONE;
        default:
            return UM_LOG_LINE;
    }
}

bool IsFailure(JobEventKind kind) {
    switch (kind) {
        case JobEventKind::WorkFolderUnusable:
        case JobEventKind::WorkFolderNotMade:
        case JobEventKind::PackageCopyFailed:
        case JobEventKind::PackageNameTaken:
        case JobEventKind::RomNotRegularFile:
        case JobEventKind::RomRejected:
        case JobEventKind::RomWithoutManifest:
        case JobEventKind::RomUnreadable:
        case JobEventKind::RomDamaged:
        case JobEventKind::RomIsItsOwnOutput:
        case JobEventKind::RomCopyFailed:
        case JobEventKind::EntryNotRemoved:
        case JobEventKind::EntryRefused:
        case JobEventKind::RomChanged:
        case JobEventKind::ArchiverNotStarted:
        case JobEventKind::RomFailed:
        case JobEventKind::JobStopped:
        case JobEventKind::BlockRomUnsupported:
        case JobEventKind::ImageStepFailed:
        case JobEventKind::LibrariesNotExtracted:
        case JobEventKind::OutputCheckFailed:
            return true;
        default:
            return false;
    }
}

bool IsWarning(JobEventKind kind) {
    switch (kind) {
        case JobEventKind::LibrariesUnsuitable:
        case JobEventKind::LibraryNameTaken:
        case JobEventKind::LibraryKeptFromRom:
        case JobEventKind::OutputCheckWarned:
            return true;
        default:
            return false;
    }
}

}  // namespace tolvin
