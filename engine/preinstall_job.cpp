/*
 * Runs one whole job on the caller's thread: a pause, preparation of the staging and output
 * folders, one staging pass over the packages, then the ROMs one after another against that same
 * stage. Progress goes out as text lines through the sink, and the stop signal is polled between
 * items and handed on to the longer calls. A package that fails to copy costs only its own line,
 * while a ROM's result goes into the outcome's counts.
 */
#include "engine/preinstall_job.h"

#include <chrono>
#include <thread>

#include "engine/file_ops.h"
#include "engine/messages.h"
#include "engine/path_rules.h"
#include "engine/progress_texts.h"
#include "engine/rom_check.h"
#include "engine/rom_rebuild.h"
#include "engine/stop_signal.h"
#include "engine/work_area.h"

namespace tolvin {

namespace {

bool Stopped(StopSignal* stop) {
    return stop && stop->StopRequested();
}

// Sleeps in 10 ms slices, so a stop ends the wait after about one slice. The steady clock keeps a
// change of the system time from stretching it; zero or a negative pause returns at once.
void Pause(int milliseconds, StopSignal* stop) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (steady_clock::now() < until && !Stopped(stop)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void SendLine(MessageSink& sink, std::string_view line) {
    sink.Send(UM_LOG_LINE, std::string(line));
}

// Applications go where the phone looks for system applications, everything else beside
// the native libraries.
std::string StagingTarget(const std::string& stageRoot, const std::string& fileName) {
    const bool isApplication = LowerAscii(ExtensionOf(fileName)) == ".apk";
    return stageRoot + (isApplication ? "system/app/" : "system/lib/") + fileName;
}

void StagePackages(const WorkArea& area, const std::vector<std::string>& packages,
                   MessageSink& sink, StopSignal* stop) {
    const std::string stageRoot = area.StageRoot();
    // Without a ready area no folder is made, yet the loop below still runs, so each package gets
    // its failure line.
    if (area.Ready()) {
        MakeFolder(stageRoot);
        MakeFolder(stageRoot + "system");
        MakeFolder(stageRoot + "system/app");
        MakeFolder(stageRoot + "system/lib");
    }
    for (const auto& package : packages) {
        if (Stopped(stop)) return;
        const std::string fileName = FileNamePart(package);
        // The name is empty for a path ending in "/"; the copy is then skipped, as its target
        // would be a bare folder.
        const bool copied = area.Ready() && !fileName.empty() &&
                            CopyFileReplacing(package, StagingTarget(stageRoot, fileName), stop);
        SendLine(sink,
                 copied ? texts::PackageCopied(fileName) : texts::PackageCopyFailed(fileName));
    }
}

bool ProcessRom(const Workspace& workspace, const WorkArea& area, const JobInputs& inputs,
                const std::string& romPath, MessageSink& sink, StopSignal* stop) {
    const std::string romName = FileNamePart(romPath);
    if (!area.Ready()) {
        SendLine(sink, texts::RomFailed(romName));
        return false;
    }
    if (CheckRomPackage(workspace, romPath, stop) != RomCheck::Supported) {
        SendLine(sink, texts::RomRejected(romName));
        return false;
    }
    const bool rebuilt = RebuildRom(workspace, romPath, inputs, area.StageRoot(), sink, stop);
    SendLine(sink, rebuilt ? texts::RomSucceeded(romName) : texts::RomFailed(romName));
    return rebuilt;
}

}  // namespace

JobOutcome PreinstallJob(const Workspace& workspace, const JobInputs& inputs, MessageSink& sink,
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
        // Made after both sweeps above, so neither of them can touch this job's own area.
        WorkArea area(workspace, "job");
        SendLine(sink, texts::kStagingReady);

        MakeFolder(workspace.OutputFolder());
        RemoveAbandonedPartials(workspace.OutputFolder());
        SendLine(sink, texts::kOutputFolderReady);

        StagePackages(area, inputs.PackagePaths, sink, stop);
        SendLine(sink, texts::kPackagesStaged);

        for (const auto& romPath : inputs.RomPaths) {
            if (Stopped(stop)) break;
            if (ProcessRom(workspace, area, inputs, romPath, sink, stop)) {
                ++outcome.RomsSucceeded;
            } else {
                ++outcome.RomsFailed;
            }
        }
        if (Stopped(stop)) {
            // A stop can leave ROMs untried, so all that did not succeed count as failed: 5 ROMs
            // with 2 done and a stop in the third give 3.
            outcome.RomsFailed = static_cast<int>(inputs.RomPaths.size()) - outcome.RomsSucceeded;
        } else if (reportUsage) {
            reportUsage();
        }
        SendLine(sink, Stopped(stop) ? texts::kJobStopped : texts::kJobFinished);
        // Leaving the scope removes the work area and then Temp when it is empty.
    }
    // Sent once the scope is closed, so the receiver finds the work area's cleanup already behind
    // it.
    sink.Send(UM_JOB_DONE, {});
    return outcome;
}

}  // namespace tolvin
