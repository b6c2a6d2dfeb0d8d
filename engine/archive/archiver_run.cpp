/*
 * Builds and runs archiver commands, condenses their stderr into one short message and clears up
 * work files. RunArchiver starts from the request that ArchiverRequest also gives to callers with
 * their own output reader, and attaches a progress reader only when there is a percentage handler.
 * ArchiverWords works afterwards, on the error tail of a finished run.
 */
#include "engine/archive/archiver_run.h"

#include <dirent.h>

#include <string_view>
#include <utility>

#include "engine/archive/archiver_progress.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"

namespace tolvin {

namespace {

// A line of 7-Zip's that opens a block of errors or warnings ("ERRORS:", "System ERROR:").
bool OpensBlock(std::string_view line) {
    return !line.empty() && line.back() == ':' &&
           (line.find("ERROR") != std::string_view::npos ||
            line.find("WARNING") != std::string_view::npos);
}

// Enough for a line on screen; the rest of a long message is 7-Zip repeating itself.
constexpr std::size_t kWordsLimit = 300;

}  // namespace

std::string ArchiverWords(const RunResult& run) {
    std::vector<std::string_view> lines;
    std::string_view rest = run.ErrorTail;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
    }
    if (lines.empty()) return {};
    std::size_t from = lines.size() - 1;
    // Searches backwards for the last line that opens a block; if there is none, from stays on the
    // last line. The test comes before the decrement, so the unsigned index reaches 0 without
    // wrapping.
    for (std::size_t i = lines.size(); i-- > 0;) {
        if (OpensBlock(lines[i])) {
            from = i;
            break;
        }
    }
    std::string words;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (!words.empty()) words += ' ';
        words += lines[i];
    }
    if (words.size() > kWordsLimit) words = words.substr(0, kWordsLimit) + "…";
    return words;
}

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
    // The stdout handler refers to this local reader, so the request must not be used after this
    // call returns.
    ArchiverProgressReader progress(onPercent);
    if (onPercent) {
        request.OnStdout = [&progress](std::string_view bytes) { progress.Feed(bytes); };
    }
    return RunAndWait(request);
}

void RemoveWorkingFiles(const std::string& workingCopy) {
    const std::string folder = FolderPart(workingCopy);
    const std::string name = FileNamePart(workingCopy);
    // Paths are gathered first and removed after closedir, so the folder does not change while it
    // is being read.
    std::vector<std::string> doomed;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            // Matches only at position 0: for "a.zip" this takes "a.zip" and "a.zip.tmp" but not
            // "xa.zip".
            if (std::string(entry->d_name).rfind(name, 0) == 0)
                doomed.push_back(folder + entry->d_name);
        }
        closedir(dir);
    }
    for (const auto& path : doomed) RemoveOwnWorkFile(path);
}

}  // namespace tolvin
