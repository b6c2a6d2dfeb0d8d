#include "engine/preinstall_job.h"

#include <chrono>
#include <thread>

#include "engine/file_ops.h"
#include "engine/job_events.h"
#include "engine/path_rules.h"
#include "engine/rom_check.h"
#include "engine/rom_rebuild.h"
#include "engine/stop_signal.h"
#include "engine/work_area.h"

namespace tolvin {

namespace {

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

void Report(JobEventSink& sink, JobEventKind kind, std::string subject = {}) {
    sink.Report(JobEvent{kind, std::move(subject)});
}

// Applications go where the phone looks for system applications, everything else beside
// the native libraries.
std::string StagingTarget(const std::string& stageRoot, const std::string& fileName) {
    const bool isApplication = LowerAscii(ExtensionOf(fileName)) == ".apk";
    return stageRoot + (isApplication ? "system/app/" : "system/lib/") + fileName;
}

void StagePackages(const WorkArea& area, const std::vector<std::string>& packages,
                   JobEventSink& sink, StopSignal* stop) {
    const std::string stageRoot = area.StageRoot();
    if (area.Ready()) {
        MakeFolder(stageRoot);
        MakeFolder(stageRoot + "system");
        MakeFolder(stageRoot + "system/app");
        MakeFolder(stageRoot + "system/lib");
    }
    for (const auto& package : packages) {
        if (Stopped(stop)) return;
        const std::string fileName = FileNamePart(package);
        const bool copied = area.Ready() && !fileName.empty() &&
                            CopyFileReplacing(package, StagingTarget(stageRoot, fileName));
        Report(sink, copied ? JobEventKind::PackageCopied : JobEventKind::PackageCopyFailed,
               fileName);
    }
}

bool ProcessRom(const Workspace& workspace, const WorkArea& area, const JobInputs& inputs,
                const std::string& romPath, JobEventSink& sink, StopSignal* stop) {
    const std::string romName = FileNamePart(romPath);
    if (!area.Ready()) {
        Report(sink, JobEventKind::RomFailed, romName);
        return false;
    }
    if (!CheckRomPackage(workspace, area.Folder(), romPath, stop)) {
        Report(sink, JobEventKind::RomRejected, romName);
        return false;
    }
    const bool rebuilt = RebuildRom(workspace, romPath, inputs, area.StageRoot(), sink, stop);
    Report(sink, rebuilt ? JobEventKind::RomSucceeded : JobEventKind::RomFailed, romName);
    return rebuilt;
}

}  // namespace

JobOutcome PreinstallJob(const Workspace& workspace, const JobInputs& inputs, JobEventSink& sink,
                         const UsageReporter& reportUsage, StopSignal* stop, int pauseMs) {
    JobOutcome outcome;
    Pause(pauseMs, stop);
    {
        const std::string stagingRoot = workspace.StagingRoot();
        MakeFolder(workspace.ProgramFolder);
        MakeFolder(stagingRoot);
        // Loose files directly in Temp are nobody's: earlier versions left their work files
        // there. Work areas of programs that died go too; those of running ones stay.
        EmptyFolder(stagingRoot);
        RemoveAbandonedWorkAreas(stagingRoot);
        WorkArea area(workspace, "job");
        Report(sink, JobEventKind::StagingReady);

        MakeFolder(workspace.OutputFolder());
        RemoveAbandonedPartials(workspace.OutputFolder());
        Report(sink, JobEventKind::OutputFolderReady);

        StagePackages(area, inputs.PackagePaths, sink, stop);
        Report(sink, JobEventKind::PackagesStaged);

        const int romCount = static_cast<int>(inputs.RomPaths.size());
        for (int index = 0; index < romCount; ++index) {
            if (Stopped(stop)) break;
            const std::string& romPath = inputs.RomPaths[static_cast<std::size_t>(index)];
            sink.Report(JobEvent{.Kind = JobEventKind::RomStarted,
                                 .Subject = FileNamePart(romPath),
                                 .Index = index + 1,
                                 .Count = romCount});
            if (ProcessRom(workspace, area, inputs, romPath, sink, stop)) {
                ++outcome.RomsSucceeded;
            } else {
                ++outcome.RomsFailed;
            }
        }
        if (Stopped(stop)) {
            outcome.RomsFailed = static_cast<int>(inputs.RomPaths.size()) - outcome.RomsSucceeded;
        } else if (reportUsage) {
            reportUsage();
        }
        Report(sink, Stopped(stop) ? JobEventKind::JobStopped : JobEventKind::JobFinished);
        // Leaving the scope removes the work area and then Temp when it is empty.
    }
    sink.Report(JobEvent{.Kind = JobEventKind::JobDone,
                         .Succeeded = outcome.RomsSucceeded,
                         .Failed = outcome.RomsFailed});
    return outcome;
}

}  // namespace tolvin
