#include "services/event_lines.h"

#include "services/progress_texts.h"

namespace tolvin {

std::optional<std::string> LineFor(const JobEvent& event) {
    const std::string& subject = event.Subject;
    switch (event.Kind) {
        case JobEventKind::WorkFolderUnusable:
            return texts::WorkFolderUnusable(subject);
        case JobEventKind::WorkFolderNotMade:
            return texts::WorkFolderNotMade(subject);
        case JobEventKind::PackageNameTaken:
            return texts::PackageNameTaken(subject);
        case JobEventKind::RomNotRegularFile:
            return texts::RomNotRegularFile(subject);
        case JobEventKind::JobSummary:
            return texts::JobSummary(event.Succeeded, event.Failed, event.StepsFailed, subject);
        case JobEventKind::StagingReady:
            return std::string(texts::kStagingReady);
        case JobEventKind::OutputFolderReady:
            return std::string(texts::kOutputFolderReady);
        case JobEventKind::PackageCopied:
            return texts::PackageCopied(subject);
        case JobEventKind::PackageCopyFailed:
            return texts::PackageCopyFailed(subject);
        case JobEventKind::PackagesStaged:
            return std::string(texts::kPackagesStaged);
        case JobEventKind::RomRejected:
            return texts::RomRejected(subject);
        case JobEventKind::RomWithoutManifest:
            return texts::RomWithoutManifest(subject);
        case JobEventKind::RomUnreadable:
            return texts::RomUnreadable(subject, event.Detail);
        case JobEventKind::RomDamaged:
            return texts::RomDamaged(subject, event.Detail);
        case JobEventKind::RomIsItsOwnOutput:
            return texts::RomIsItsOwnOutput(subject);
        case JobEventKind::RomCopyFailed:
            return texts::RomCopyFailed(subject);
        case JobEventKind::RemovalsStarting:
            return texts::RemovalsStarting(subject);
        case JobEventKind::EntryRemoved:
            return texts::EntryRemoved(subject);
        case JobEventKind::EntryNotRemoved:
            return texts::EntryNotRemoved(subject, event.ExitCode) +
                   texts::ArchiverSays(event.Reason);
        case JobEventKind::EntryRefused:
            return texts::EntryRefused(subject, event.Refusal);
        case JobEventKind::RomChanged:
            return texts::RomChanged(subject);
        case JobEventKind::ArchiverNotStarted:
            return texts::ArchiverNotStarted(subject);
        case JobEventKind::RomSucceeded:
            if (!event.Output.empty() && event.Output != subject)
                return texts::RomSavedAs(subject, event.Output);
            return texts::RomSucceeded(subject);
        case JobEventKind::RomFailed:
            return texts::RomFailed(subject);
        case JobEventKind::JobFinished:
            // Only a job that wrote something may point to NewRom for it.
            return std::string(event.Succeeded > 0 ? texts::kJobFinished
                                                   : texts::kJobFinishedNothingWritten);
        case JobEventKind::JobStopped:
            return std::string(texts::kJobStopped);
        case JobEventKind::ListEntryAbsent:
            return texts::ListEntryAbsent(subject, event.Detail);
        case JobEventKind::LibrariesStaged:
            return texts::LibrariesStaged(subject, event.Detail, event.Items);
        case JobEventKind::LibrariesUnsuitable:
            return texts::LibrariesUnsuitable(subject, event.Items);
        case JobEventKind::LibraryNameTaken:
            return texts::LibraryNameTaken(subject, event.Detail);
        case JobEventKind::OutputNameInUse:
            return texts::OutputNameInUse(subject, event.Detail, event.Output);
        case JobEventKind::LibraryKeptFromRom:
            return texts::LibraryKeptFromRom(subject, event.Detail);
        case JobEventKind::LibrariesNotExtracted:
            return texts::LibrariesNotExtracted(subject, event.ExitCode);
        case JobEventKind::OutputCheckPassed:
        case JobEventKind::OutputCheckWarned:
        case JobEventKind::OutputCheckFailed:
            return texts::OutputCheck(subject, event.Check.value_or(OutputCheckResult{}));
        case JobEventKind::BlockRomFound:
            return texts::BlockRomFound(subject, event.Layout, event.Format, event.Detail,
                                        event.Apps);
        case JobEventKind::BlockRomUnsupported:
            return texts::BlockRomUnsupported(subject, event.Layout, event.Format, event.Detail,
                                              event.Apps);
        case JobEventKind::ImageStepDone:
            return texts::ImageStepDone(event.Step, subject, event.Detail);
        case JobEventKind::ImageStepFailed:
            if (event.Problem == block::BlockFailure::NoRoom && event.NeedBytes > 0) {
                return texts::ImageStepFailed(event.Step, event.Problem, subject,
                                              texts::RoomShort(event.NeedBytes, event.FreeBytes),
                                              event.ExitCode);
            }
            return texts::ImageStepFailed(event.Step, event.Problem, subject, event.Detail,
                                          event.ExitCode, event.Reason);
        case JobEventKind::ImageEntryAbsent:
            return texts::ImageEntryAbsent(subject);
        case JobEventKind::VerifiedBootWarning:
            return texts::VerifiedBootWarning(subject);
        case JobEventKind::PrivAppWarning:
            return texts::PrivAppWarning(subject);
        case JobEventKind::RomStarted:
        case JobEventKind::RomProgress:
        case JobEventKind::JobDone:
        case JobEventKind::ScanItem:
        case JobEventKind::ScanDone:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tolvin
