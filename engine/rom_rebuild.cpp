#include "engine/rom_rebuild.h"

#include <dirent.h>

#include <algorithm>

#include "engine/file_ops.h"
#include "engine/job_events.h"
#include "engine/path_rules.h"
#include "engine/process_runner.h"
#include "engine/stop_signal.h"

namespace tolvin {

namespace {

// The top-level items of the staged tree, by full path, in a stable order. Naming them one
// by one (instead of "Temp/*") keeps every name literal for the archiver.
std::vector<std::string> StagedItems(const std::string& stageRoot) {
    std::vector<std::string> items;
    if (DIR* dir = opendir(stageRoot.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") items.push_back(stageRoot + name);
        }
        closedir(dir);
    }
    std::sort(items.begin(), items.end());
    return items;
}

RunResult RunArchiver(const Workspace& workspace, std::vector<std::string> arguments,
                      StopSignal* stop) {
    RunRequest request;
    request.Program = workspace.ArchiverPath;
    request.Arguments = std::move(arguments);
    request.WorkingFolder = workspace.SystemFolder;
    request.Stop = stop;
    return RunAndWait(request);
}

// The working copy and whatever the archiver made beside it while updating it (7-Zip writes
// the new archive as "<name>.tmp" first): a stopped or failed run must leave none of them.
void RemoveWorkingFiles(const std::string& workingCopy) {
    const std::string folder = FolderPart(workingCopy);
    const std::string name = FileNamePart(workingCopy);
    std::vector<std::string> doomed;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::string(entry->d_name).rfind(name, 0) == 0)
                doomed.push_back(folder + entry->d_name);
        }
        closedir(dir);
    }
    for (const auto& path : doomed) RemoveFile(path);
}

// The exit code as a line shows it: a program that never started has none, so it must not
// read as 0.
long ReportedExitCode(const RunResult& run) {
    return run.Started ? run.ExitCode : -1;
}

}  // namespace

namespace {

// Every run rewrites the whole package, so all entries go in one run first. The archiver's
// update is all or nothing: when that run fails, each entry is tried alone so that its line
// can carry its own exit code.
void RemoveEntries(const Workspace& workspace, const std::string& package,
                   const std::vector<std::string>& entries, JobEventSink& sink, StopSignal* stop) {
    if (entries.empty()) return;
    if (RunArchiver(workspace, RemovalArguments(package, entries), stop).Succeeded()) {
        for (const auto& entry : entries) sink.Report({JobEventKind::EntryRemoved, entry});
        return;
    }
    for (const auto& entry : entries) {
        if (stop && stop->StopRequested()) return;
        const RunResult removal = RunArchiver(workspace, RemovalArguments(package, {entry}), stop);
        if (removal.Succeeded()) {
            sink.Report({JobEventKind::EntryRemoved, entry});
        } else {
            sink.Report({JobEventKind::EntryNotRemoved, entry, ReportedExitCode(removal)});
        }
    }
}

}  // namespace

std::vector<std::string> RemovalArguments(const std::string& package,
                                          const std::vector<std::string>& entries) {
    // -spd: every entry is a name, never a wildcard that could select other entries. Each
    // companion goes in the same run: the archiver does not fail over a name that is absent,
    // so the exit code speaks for the entries.
    std::vector<std::string> arguments{"d", "-y", "-spd", "--", package};
    for (const auto& entry : entries) {
        arguments.push_back(entry);
        arguments.push_back(CompanionEntry(entry));
    }
    return arguments;
}

std::vector<std::string> AddArguments(const std::string& package,
                                      const std::vector<std::string>& items) {
    std::vector<std::string> arguments{"a", "-y", "-spd", "--", package};
    arguments.insert(arguments.end(), items.begin(), items.end());
    return arguments;
}

bool RebuildRom(const Workspace& workspace, const std::string& romPath,
                const std::string& outputName, const JobInputs& inputs,
                const std::string& stageRoot, JobEventSink& sink, StopSignal* stop) {
    const std::string romName = FileNamePart(romPath);
    const std::string outputPath = workspace.OutputFolder() + outputName;
    // A package chosen from NewRom itself would be replaced by, or lost with, its own output.
    if (SameFile(romPath, outputPath)) {
        sink.Report({JobEventKind::RomIsItsOwnOutput, romName});
        return false;
    }
    const std::string workingCopy = TemporaryNameBeside(outputPath);

    if (!CopyFileTo(romPath, workingCopy, stop)) {
        sink.Report({JobEventKind::RomCopyFailed, romName});
        RemoveWorkingFiles(workingCopy);
        return false;
    }

    if (inputs.RemovalWanted) {
        sink.Report({JobEventKind::RemovalsStarting, romName});
        RemoveEntries(workspace, workingCopy, inputs.RemovalEntries, sink, stop);
    }

    // With no names at all the archiver would add its whole working folder instead.
    const auto items = StagedItems(stageRoot);
    const RunResult add = items.empty()
                              ? RunResult{true, 0, false}
                              : RunArchiver(workspace, AddArguments(workingCopy, items), stop);
    if (!add.Succeeded()) {
        if (!add.Started && !add.Stopped)
            sink.Report({JobEventKind::ArchiverNotStarted, workspace.ArchiverPath});
        RemoveWorkingFiles(workingCopy);
        return false;
    }
    const bool placed = RenameReplacing(workingCopy, outputPath);
    // What the archiver left beside the working copy goes either way.
    RemoveWorkingFiles(workingCopy);
    return placed;
}

}  // namespace tolvin
