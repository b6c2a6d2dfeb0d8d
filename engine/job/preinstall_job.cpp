#include "engine/job/preinstall_job.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "engine/job/rom_batch.h"
#include "engine/job/work_area.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/added_apps.h"
#include "engine/rom/block_rom.h"
#include "engine/rom/install_proof.h"
#include "engine/rom/job_events.h"
#include "engine/rom/opened_rom.h"
#include "engine/rom/output_reservation.h"
#include "engine/rom/rom_extras.h"
#include "engine/rom/rom_rebuild.h"
#include "engine/rom/rom_work.h"

namespace tolvin {

namespace {

// Work files that earlier versions left loose in Temp under these fixed names; nothing else
// in Temp is ours to delete unless its name carries our owner tag.
constexpr const char* kLegacyWorkFiles[] = {"check.bat", "list.txt"};

bool Stopped(StopSignal* stop) {
    return stop && stop->StopRequested();
}

void Pause(int milliseconds, StopSignal* stop) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (steady_clock::now() < until && !Stopped(stop)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Hands every event on, counts the steps that failed, wherever in the job they happen, and
// keeps the warnings to say again at the end.
class StepCountingSink final : public JobEventSink {
public:
    explicit StepCountingSink(JobEventSink& next) : next_(next) {}
    void Report(const JobEvent& event) override {
        switch (event.Kind) {
            case JobEventKind::PackageCopyFailed:
            case JobEventKind::PackageNameTaken:
            case JobEventKind::EntryNotRemoved:
            case JobEventKind::EntryRefused:
            case JobEventKind::ImageStepFailed:
            case JobEventKind::LibrariesNotExtracted:
            case JobEventKind::OutputCheckFailed:
                ++stepsFailed_;
                break;
            default:
                break;
        }
        if (IsRecalledAtEnd(event.Kind)) warnings_.push_back(event);
        next_.Report(event);
    }
    // The warnings once more, after a line that counts them, ROM by ROM as their lines are
    // read, whichever ROM gave its warning first.
    void RecallWarnings() {
        if (warnings_.empty()) return;
        std::stable_sort(warnings_.begin(), warnings_.end(),
                         [](const JobEvent& a, const JobEvent& b) { return a.Rom < b.Rom; });
        next_.Report(JobEvent{.Kind = JobEventKind::JobWarnings,
                              .Count = static_cast<int>(warnings_.size())});
        for (JobEvent warning : warnings_) {
            // Said again by the job itself, after every ROM.
            warning.Rom = 0;
            next_.Report(warning);
        }
    }
    int StepsFailed() const { return stepsFailed_; }

private:
    JobEventSink& next_;
    int stepsFailed_ = 0;
    std::vector<JobEvent> warnings_;
};

void Report(JobEventSink& sink, JobEventKind kind, std::string subject = {}) {
    sink.Report(JobEvent{kind, std::move(subject)});
}

// Makes a work folder, or says why it cannot be used. A link is refused even when it points
// at a folder: the job empties and deletes in these folders.
bool PrepareWorkFolder(const std::string& folder, JobEventSink& sink) {
    switch (PrepareOwnFolder(folder)) {
        case OwnFolderState::Ready:
            return true;
        case OwnFolderState::IsLink:
        case OwnFolderState::NotAFolder:
            Report(sink, JobEventKind::WorkFolderUnusable, folder);
            return false;
        case OwnFolderState::CannotCreate:
            Report(sink, JobEventKind::WorkFolderNotMade, folder);
            return false;
    }
    return false;
}

bool IsApplicationPackage(const std::string& fileName) {
    return LowerAscii(ExtensionOf(fileName)) == ".apk";
}

// The name a package is staged under: an application's ending in lower case, since Android's
// package scan loads only names that end in ".apk" exactly ("Foo.APK" would be left out).
std::string StagedName(const std::string& fileName) {
    if (!IsApplicationPackage(fileName)) return fileName;
    return fileName.substr(0, fileName.size() - 4) + ".apk";
}

// Applications go where the phone looks for system applications (privileged ones where it
// looks for those), everything else beside the native libraries.
std::string StagingTarget(const std::string& stageRoot, const std::string& fileName,
                          bool privileged) {
    if (!IsApplicationPackage(fileName)) return stageRoot + "system/lib/" + fileName;
    return stageRoot + (privileged ? "system/priv-app/" : "system/app/") + fileName;
}

bool IsPrivileged(const JobInputs& inputs, const std::string& package) {
    const auto& privileged = inputs.PrivilegedPackagePaths;
    return IsApplicationPackage(package) &&
           std::find(privileged.begin(), privileged.end(), package) != privileged.end();
}

// Stages the chosen packages and returns the staged application packages.
std::vector<StagedApplication> StagePackages(const WorkArea& area, const JobInputs& inputs,
                                             JobEventSink& sink, StopSignal* stop) {
    std::vector<StagedApplication> applications;
    const std::string stageRoot = area.StageRoot();
    MakeFolder(stageRoot);
    MakeFolder(stageRoot + "system");
    MakeFolder(stageRoot + "system/app");
    MakeFolder(stageRoot + "system/lib");
    // Two packages of one name would land on one staged file: the later one would silently
    // replace the earlier.
    std::set<std::string> staged;
    for (const auto& package : inputs.PackagePaths) {
        if (Stopped(stop)) break;
        const std::string chosenName = FileNamePart(package);
        const std::string fileName = StagedName(chosenName);
        if (!staged.insert(fileName).second) {
            Report(sink, JobEventKind::PackageNameTaken, chosenName);
            continue;
        }
        if (fileName != chosenName) {
            sink.Report({.Kind = JobEventKind::PackageNameLowered,
                         .Subject = chosenName,
                         .Detail = fileName});
        }
        const bool privileged = IsPrivileged(inputs, package);
        if (privileged) MakeFolder(stageRoot + "system/priv-app");
        const std::string target = StagingTarget(stageRoot, fileName, privileged);
        const bool copied = !fileName.empty() && CopyFileReplacing(package, target, stop);
        Report(sink, copied ? JobEventKind::PackageCopied : JobEventKind::PackageCopyFailed,
               fileName);
        if (copied && IsApplicationPackage(fileName)) applications.push_back({target, privileged});
    }
    return applications;
}

bool ProcessRom(const Workspace& workspace, const RomArea& area, const JobInputs& inputs,
                AddedApplications& apps, const std::string& romPath, const std::string& outputName,
                JobEventSink& sink, StopSignal* stop) {
    if (!IsRegularFile(romPath)) {
        Report(sink, JobEventKind::RomNotRegularFile, FileNamePart(romPath));
        return false;
    }
    if (!area.Ready()) {
        if (!Stopped(stop)) Report(sink, JobEventKind::WorkFolderNotMade, area.Folder());
        return false;
    }
    const RomOpening opening = OpenRom(workspace, romPath, stop);
    if (!ReportOpening(opening, workspace, romPath, sink)) return false;
    const OpenedRom& rom = *opening.Rom;
    // The removal list and the files its device needs; the check of its new package.
    RomExtras extras(workspace, inputs, apps, area.StageRoot(), area.WorkFolder(), sink, stop);
    if (!extras.Prepare(rom)) return false;
    RebuildChanges changes;
    std::optional<InstallProof> proof;
    RomWork work{.Space = workspace,
                 .Rom = rom,
                 .Inputs = extras.Inputs(),
                 .StageRoot = area.StageRoot(),
                 .WorkFolder = area.WorkFolder(),
                 .OutputName = outputName,
                 .Sink = extras.RebuildSink(),
                 .Stop = stop,
                 .DeviceFiles = [&extras](const DeviceFacts& device) {
                     return extras.FilesForImage(device);
                 },
                 .Changes = &changes};
    if (inputs.VerifyInstall) {
        proof.emplace(work, changes);
        work.BeforePlacing = [&proof](const std::string& package,
                                      const std::vector<ArchiveEntry>* listing) {
            return proof->Check(package, listing);
        };
        work.OnSourceImage = [&proof](const std::string& partition, const std::string& image) {
            proof->ReadSourceImage(partition, image);
        };
    }
    // A file-based rebuild's own check lists the new package; the output check reads that.
    std::optional<std::vector<ArchiveEntry>> newListing;
    const bool rebuilt =
        rom.BlockBased() ? block::RebuildBlockRom(work) : RebuildRom(work, &newListing);
    if (rebuilt) {
        if (proof) {
            proof->WriteReports();
        } else {
            RemoveReports(work.OutputPath());
        }
        sink.Report(JobEvent{
            .Kind = JobEventKind::RomSucceeded, .Subject = rom.Name(), .Output = outputName});
        extras.CheckOutput(work.OutputPath(), outputName, newListing ? &*newListing : nullptr);
    } else if (!Stopped(stop)) {
        Report(sink, JobEventKind::RomFailed, rom.Name());
    }
    return rebuilt;
}

// Loose work files of earlier versions, and work areas and half-built packages of programs on
// this machine that died; nothing else.
void ClearLeftovers(const Workspace& workspace) {
    for (const char* name : kLegacyWorkFiles) RemoveOwnWorkFile(workspace.StagingRoot() + name);
    RemoveAbandonedWorkAreas(workspace.StagingRoot());
    RemoveAbandonedPartials(workspace.OutputFolder());
}

// Runs the ROMs of the batch, as many at a time as the inputs ask. True when each ROM was
// done to its end, none cut short by the job's stop.
bool RunRoms(const Workspace& workspace, const WorkArea& area, const JobInputs& inputs,
             AddedApplications& apps, JobEventSink& sink, StopSignal* stop, RomStops* romStops,
             JobOutcome& outcome) {
    // Every output's name is settled before any ROM begins, and held until every ROM is done,
    // so neither a ROM of this batch nor another run on this workspace writes to it.
    const OutputReservation outputs(workspace.OutputFolder(), inputs.RomPaths);
    for (std::size_t i = 0; i < outputs.Outputs().size(); ++i) {
        const auto& output = outputs.Outputs()[i];
        if (output.HeldElsewhere.empty()) continue;
        sink.Report({.Kind = JobEventKind::OutputNameInUse,
                     .Subject = FileNamePart(inputs.RomPaths[i]),
                     .Output = output.Name,
                     .Detail = output.HeldElsewhere});
    }
    const int romCount = static_cast<int>(inputs.RomPaths.size());
    const int atOnce = RomsAtOnce(inputs.ParallelRoms, romCount);
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    for (const auto& romPath : inputs.RomPaths) {
        names.push_back(FileNamePart(romPath));
        sizes.push_back(GetFileSizeOrZero(romPath));
    }
    sink.Report({.Kind = JobEventKind::BatchPlanned,
                 .Count = romCount,
                 .AtOnce = atOnce,
                 .RomBytes = std::move(sizes)});
    const auto work = [&](int rom, JobEventSink& romSink, StopSignal& romStop) {
        const auto at = static_cast<std::size_t>(rom - 1);
        const RomArea romArea(area, rom, &romStop);
        return ProcessRom(workspace, romArea, inputs, apps, inputs.RomPaths[at],
                          outputs.Outputs()[at].Name, romSink, &romStop);
    };
    const BatchResult batch = RunRomBatch(names, atOnce, sink, stop, romStops, work);
    outcome.RomsSucceeded = batch.Succeeded;
    return !batch.JobStopped;
}

enum class JobEnd { Finished, Stopped, Refused };

// The job's steps up to the last ROM: to its end, cut short by a stop, or refused before any
// ROM because a work folder could not be used.
JobEnd RunSteps(const Workspace& workspace, const JobInputs& inputs, JobEventSink& sink,
                StopSignal* stop, RomStops* romStops, JobOutcome& outcome) {
    if (!PrepareWorkFolder(workspace.ProgramFolder, sink) ||
        !PrepareWorkFolder(workspace.StagingRoot(), sink)) {
        return JobEnd::Refused;
    }
    WorkArea area(workspace, "job");  // removed with everything in it when the job ends
    if (!area.Ready()) {
        Report(sink, JobEventKind::WorkFolderNotMade, workspace.StagingRoot());
        return JobEnd::Refused;
    }
    Report(sink, JobEventKind::StagingReady);
    if (!PrepareWorkFolder(workspace.OutputFolder(), sink)) return JobEnd::Refused;
    ClearLeftovers(workspace);
    Report(sink, JobEventKind::OutputFolderReady);

    const auto applications = StagePackages(area, inputs, sink, stop);
    Report(sink, JobEventKind::PackagesStaged);
    AddedApplications apps(workspace, area.Folder() + "apps/");
    apps.Inspect(applications, sink, stop, inputs.ExtractLibraries);
    return RunRoms(workspace, area, inputs, apps, sink, stop, romStops, outcome)
               ? JobEnd::Finished
               : JobEnd::Stopped;
}

// The inputs with every removal read as the rules read it, each once: whatever front end
// filled them, the protected check it made and the rebuild agree on the path.
JobInputs WithNormalRemovals(const JobInputs& inputs) {
    JobInputs normal = inputs;
    for (auto* entries : {&normal.RemovalEntries, &normal.RemovalList}) {
        std::set<std::string> seen;
        std::vector<std::string> kept;
        for (const auto& entry : *entries) {
            std::string path = NormalizedEntry(entry);
            if (seen.insert(path).second) kept.push_back(std::move(path));
        }
        *entries = std::move(kept);
    }
    return normal;
}

}  // namespace

JobOutcome PreinstallJob(const Workspace& workspace, const JobInputs& inputs,
                         JobEventSink& reportTo, const UsageReporter& reportUsage, StopSignal* stop,
                         int pauseMs, RomStops* romStops) {
    StepCountingSink sink(reportTo);
    JobOutcome outcome;
    Pause(pauseMs, stop);
    const JobEnd end =
        RunSteps(workspace, WithNormalRemovals(inputs), sink, stop, romStops, outcome);
    // Every ROM that was not rebuilt counts as failed, also those a stop kept from their turn.
    outcome.RomsFailed = static_cast<int>(inputs.RomPaths.size()) - outcome.RomsSucceeded;
    outcome.StepsFailed = sink.StepsFailed();
    outcome.Refused = end == JobEnd::Refused;
    if (end == JobEnd::Finished && !Stopped(stop) && reportUsage) reportUsage();
    if (outcome.Refused) {
        // Nothing was begun: no stop to report and no NewRom folder to name.
        Report(sink, JobEventKind::JobRefused);
    } else {
        sink.Report(JobEvent{
            .Kind = end == JobEnd::Finished ? JobEventKind::JobFinished : JobEventKind::JobStopped,
            .Succeeded = outcome.RomsSucceeded});
        sink.Report(JobEvent{.Kind = JobEventKind::JobSummary,
                             .Subject = workspace.OutputFolder(),
                             .Succeeded = outcome.RomsSucceeded,
                             .Failed = outcome.RomsFailed,
                             .StepsFailed = outcome.StepsFailed});
        sink.RecallWarnings();
    }
    sink.Report(JobEvent{.Kind = JobEventKind::JobDone,
                         .Succeeded = outcome.RomsSucceeded,
                         .Failed = outcome.RomsFailed,
                         .StepsFailed = outcome.StepsFailed});
    return outcome;
}

}  // namespace tolvin
