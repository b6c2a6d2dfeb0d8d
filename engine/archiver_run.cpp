/*
 * Builds and runs archiver commands, and clears away the files a run leaves beside its working
 * copy. When the caller wants percentages, the archiver's stdout is fed to a progress reader as it
 * arrives; otherwise stdout gets no handler here.
 */
#include "engine/archiver_run.h"

#include <dirent.h>

#include <string_view>
#include <utility>

#include "engine/archiver_progress.h"
#include "engine/file_ops.h"
#include "engine/path_rules.h"

namespace tolvin {

RunRequest ArchiverRequest(const Workspace& workspace, std::vector<std::string> arguments,
                           const std::string& workingFolder, StopSignal* stop) {
    RunRequest request;
    request.Program = workspace.ArchiverPath;
    request.Arguments = std::move(arguments);
    request.WorkingFolder = workingFolder;
    request.Stop = stop;
    return request;
}

RunResult RunArchiver(const Workspace& workspace, std::vector<std::string> arguments,
                      const std::string& workingFolder, StopSignal* stop,
                      const PercentHandler& onPercent) {
    RunRequest request = ArchiverRequest(workspace, std::move(arguments), workingFolder, stop);
    // The handler below holds a reference to this reader, so the reader must live until RunAndWait
    // returns.
    ArchiverProgressReader progress(onPercent);
    if (onPercent) {
        request.OnStdout = [&progress](std::string_view bytes) { progress.Feed(bytes); };
    }
    return RunAndWait(request);
}

void RemoveWorkingFiles(const std::string& workingCopy) {
    const std::string folder = FolderPart(workingCopy);
    const std::string name = FileNamePart(workingCopy);
    // Paths are gathered first and removed after the folder is closed, so the walk never runs over
    // a folder that this loop is changing.
    std::vector<std::string> doomed;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            // A prefix match: for "rom.zip" it also takes "rom.zip.tmp". The working copy must
            // have a file name, since an empty one is a prefix of everything.
            if (std::string(entry->d_name).rfind(name, 0) == 0)
                doomed.push_back(folder + entry->d_name);
        }
        closedir(dir);
    }
    for (const auto& path : doomed) RemoveOwnWorkFile(path);
}

}  // namespace tolvin
