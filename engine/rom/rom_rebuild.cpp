#include "engine/rom/rom_rebuild.h"

#include <algorithm>
#include <set>

#include "engine/archive/archive_listing.h"
#include "engine/archive/archive_reading.h"
#include "engine/archive/archiver_run.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/job_events.h"
#include "engine/rom/rebuild_plan.h"
#include "engine/rom/removal_rules.h"

namespace tolvin {

namespace {

bool Stopped(StopSignal* stop) {
    return stop && stop->StopRequested();
}

// The exit code as a line shows it: a program that never started has none, so it must not
// read as 0.
long ReportedExitCode(const RunResult& run) {
    return run.Started ? run.ExitCode : -1;
}

// The package's files as a fresh listing gives them; nothing when it cannot be listed in full.
std::optional<RomContents> ListContents(const Workspace& workspace, const std::string& package,
                                        StopSignal* stop) {
    RomContents contents;
    const auto listing = ListArchive(
        workspace, package, [&contents](const ArchiveEntry& entry) { contents.Add(entry); }, stop);
    if (!listing.Complete()) return std::nullopt;
    return contents;
}

// Checks every removal entry against the package; refused ones are said and left out.
RebuildPlan MakePlan(const JobInputs& inputs, const RomContents& source,
                     const std::string& stageRoot, JobEventSink& sink) {
    RebuildPlan plan;
    for (const auto& entry : inputs.RemovalEntries) {
        RemovalTarget target;
        const RemovalRefusal refusal = PlanRemoval(entry, source, target);
        if (refusal == RemovalRefusal::None) {
            plan.Removals.push_back(std::move(target));
        } else {
            sink.Report(JobEvent{.Kind = JobEventKind::EntryRefused,
                                 .Subject = entry,
                                 .ExitCode = -1,
                                 .Refusal = refusal});
        }
    }
    plan.Staged = StagedFiles(stageRoot);
    return plan;
}

// Each name once: the archiver refuses a name given twice, and an entry that is removed and
// staged anew is simply the staged file.
std::vector<std::string> PassNames(const RebuildPlan& plan) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& file : plan.Staged) {
        if (seen.insert(file.Path).second) names.push_back(file.Path);
    }
    for (const auto& target : plan.Removals) {
        for (const auto& name : target.Names) {
            if (seen.insert(name).second) names.push_back(name);
        }
    }
    return names;
}

void ReportRemoved(const RebuildPlan& plan, JobEventSink& sink) {
    for (const auto& target : plan.Removals)
        sink.Report({JobEventKind::EntryRemoved, target.Entry});
}

enum class Outcome { Built, Failed, NotStarted, Stopped };

void RecordChanges(const RebuildPlan& plan, const std::string& stageRoot,
                   RebuildChanges& changes) {
    for (const auto& file : plan.Staged) changes.AddedEntries[file.Path] = stageRoot + file.Path;
    for (const auto& target : plan.Removals) {
        changes.RemovedEntries.insert(changes.RemovedEntries.end(), target.Names.begin(),
                                      target.Names.end());
    }
}

// The one pass: the source read once, the new package written once. 7-Zip exits 1 over the
// names it was told to leave out (they are missing on disk by design), so the new package's
// listing decides.
Outcome SinglePass(const Workspace& workspace, const std::string& romPath,
                   const std::string& workingCopy, const std::string& stageRoot,
                   const RomContents& source, const RebuildPlan& plan,
                   const PercentHandler& onPercent, StopSignal* stop,
                   std::optional<std::vector<ArchiveEntry>>* newListing) {
    if (plan.Empty()) {
        // Nothing to change: with no names the archiver would take its whole working folder.
        if (CopyFileTo(romPath, workingCopy, stop)) return Outcome::Built;
        return Stopped(stop) ? Outcome::Stopped : Outcome::Failed;
    }
    const RunResult pass =
        RunArchiver(workspace, SinglePassArguments(romPath, workingCopy, PassNames(plan)),
                    stageRoot, stop, onPercent);
    if (pass.Stopped || Stopped(stop)) return Outcome::Stopped;
    if (!pass.Started) return Outcome::NotStarted;
    if (pass.ExitCode != 0 && pass.ExitCode != 1) return Outcome::Failed;
    auto entries = ListAllEntries(workspace, workingCopy, stop);
    if (Stopped(stop)) return Outcome::Stopped;
    if (!entries) return Outcome::Failed;
    RomContents built;
    for (const auto& entry : *entries) built.Add(entry);
    if (!MatchesPlan(source, plan, built)) return Outcome::Failed;
    // The output check reads this same listing instead of making its own.
    if (newListing) *newListing = std::move(*entries);
    return Outcome::Built;
}

// The way every archiver has always been able to do it: a copy, one removal run (each entry
// alone when that fails, so its line carries its own exit code), one add.
Outcome StepByStep(const Workspace& workspace, const std::string& romPath,
                   const std::string& workingCopy, const std::string& stageRoot,
                   const RomContents& source, const RebuildPlan& plan, JobEventSink& sink,
                   const PercentHandler& onPercent, StopSignal* stop) {
    if (!CopyFileTo(romPath, workingCopy, stop)) {
        if (Stopped(stop)) return Outcome::Stopped;
        sink.Report({JobEventKind::RomCopyFailed, FileNamePart(romPath)});
        return Outcome::Failed;
    }
    // The copy is what gets rebuilt: it must be the package that was checked.
    const auto copied = ListContents(workspace, workingCopy, stop);
    if (Stopped(stop)) return Outcome::Stopped;
    if (!copied || copied->Files() != source.Files()) {
        sink.Report({JobEventKind::RomChanged, FileNamePart(romPath)});
        return Outcome::Failed;
    }
    if (!plan.Removals.empty()) {
        std::vector<std::string> allNames;
        for (const auto& target : plan.Removals)
            allNames.insert(allNames.end(), target.Names.begin(), target.Names.end());
        const RunResult all = RunArchiver(workspace, RemovalArguments(workingCopy, allNames),
                                          workspace.SystemFolder, stop, onPercent);
        if (all.Succeeded()) {
            ReportRemoved(plan, sink);
        } else {
            for (const auto& target : plan.Removals) {
                if (Stopped(stop)) return Outcome::Stopped;
                const RunResult one =
                    RunArchiver(workspace, RemovalArguments(workingCopy, target.Names),
                                workspace.SystemFolder, stop);
                if (one.Succeeded()) {
                    sink.Report({JobEventKind::EntryRemoved, target.Entry});
                } else {
                    sink.Report({.Kind = JobEventKind::EntryNotRemoved,
                                 .Subject = target.Entry,
                                 .ExitCode = ReportedExitCode(one),
                                 .Reason = ArchiverWords(one)});
                }
            }
        }
    }
    if (Stopped(stop)) return Outcome::Stopped;
    if (plan.Staged.empty()) return Outcome::Built;
    std::vector<std::string> names;
    for (const auto& file : plan.Staged) names.push_back(file.Path);
    const RunResult add =
        RunArchiver(workspace, AddArguments(workingCopy, names), stageRoot, stop, onPercent);
    if (add.Stopped || Stopped(stop)) return Outcome::Stopped;
    if (!add.Started) return Outcome::NotStarted;
    return add.ExitCode == 0 ? Outcome::Built : Outcome::Failed;
}

}  // namespace

std::vector<std::string> SinglePassArguments(const std::string& source,
                                             const std::string& newPackage,
                                             const std::vector<std::string>& names) {
    // -u-: the source is not updated. -up1q0r2x2y2z2!new: a new package from the source's
    // entries (p1: entries not named are kept; q0: named entries missing on disk are left
    // out) and the named files on disk (r2, x2, y2, z2: always the file on disk). -spd: every
    // name is a name, never a wildcard; "--": nothing after it is a switch.
    std::vector<std::string> arguments{
        "a", "-y", source, "-u-", "-up1q0r2x2y2z2!" + newPackage, "-bsp1", "-bso0", "-spd", "--"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    return arguments;
}

std::vector<std::string> RemovalArguments(const std::string& package,
                                          const std::vector<std::string>& names) {
    // -bsp1: the percentage on stdout (read by the rebuild); -bso0: nothing else there.
    std::vector<std::string> arguments{"d", "-y", "-bsp1", "-bso0", "-spd", "--", package};
    arguments.insert(arguments.end(), names.begin(), names.end());
    return arguments;
}

std::vector<std::string> AddArguments(const std::string& package,
                                      const std::vector<std::string>& items) {
    std::vector<std::string> arguments{"a", "-y", "-bsp1", "-bso0", "-spd", "--", package};
    arguments.insert(arguments.end(), items.begin(), items.end());
    return arguments;
}

bool RebuildRom(const RomWork& work, std::optional<std::vector<ArchiveEntry>>* newListing) {
    if (newListing) newListing->reset();
    const Workspace& workspace = work.Space;
    const std::string& romPath = work.Rom.Path();
    const std::string& romName = work.Rom.Name();
    const RomContents& source = work.Rom.Contents();
    JobEventSink& sink = work.Sink;
    const std::string outputPath = work.OutputPath();
    // A package chosen from NewRom itself would be replaced by, or lost with, its own output.
    if (SameFile(romPath, outputPath)) {
        sink.Report({JobEventKind::RomIsItsOwnOutput, romName});
        return false;
    }
    if (RemovesApplications(work.Inputs)) sink.Report({JobEventKind::RemovalsStarting, romName});
    const RebuildPlan plan = MakePlan(work.Inputs, source, work.StageRoot, sink);

    const PercentHandler onPercent = [&sink, &romName](int percent) {
        sink.Report(
            JobEvent{.Kind = JobEventKind::RomProgress, .Subject = romName, .Percent = percent});
    };
    std::string workingCopy = TemporaryNameBeside(outputPath);
    Outcome outcome = SinglePass(workspace, romPath, workingCopy, work.StageRoot, source, plan,
                                 onPercent, work.Stop, newListing);
    if (outcome == Outcome::Built) ReportRemoved(plan, sink);
    if (outcome == Outcome::Failed) {
        if (newListing) newListing->reset();
        RemoveWorkingFiles(workingCopy);
        workingCopy = TemporaryNameBeside(outputPath);
        outcome = StepByStep(workspace, romPath, workingCopy, work.StageRoot, source, plan, sink,
                             onPercent, work.Stop);
    }
    if (outcome == Outcome::NotStarted) {
        sink.Report({JobEventKind::ArchiverNotStarted, workspace.ArchiverPath});
    }
    if (outcome == Outcome::Built && work.Changes) RecordChanges(plan, work.StageRoot, *work.Changes);
    const bool accepted =
        outcome == Outcome::Built &&
        (!work.BeforePlacing ||
         work.BeforePlacing(workingCopy, newListing && *newListing ? &**newListing : nullptr));
    const bool placed = accepted && RenameReplacing(workingCopy, outputPath);
    if (!placed && newListing) newListing->reset();
    // What the archiver left beside the working copy goes either way.
    RemoveWorkingFiles(workingCopy);
    return placed;
}

}  // namespace tolvin
