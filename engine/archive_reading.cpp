/*
 * Runs the archiver to list an archive, to read one small entry into memory or to extract chosen
 * entries into a folder. The first two are all or nothing: an incomplete listing or a failed read
 * gives none, not the part that arrived. Extraction returns the run's result for the caller to
 * judge.
 */
#include "engine/archive_reading.h"

#include "engine/archive_listing.h"

namespace tolvin {

namespace {

RunRequest ArchiverRun(const Workspace& workspace, std::vector<std::string> arguments,
                       StopSignal* stop) {
    RunRequest request;
    request.Program = workspace.ArchiverPath;
    request.Arguments = std::move(arguments);
    request.WorkingFolder = workspace.SystemFolder;
    request.Stop = stop;
    return request;
}

}  // namespace

std::optional<std::vector<ArchiveEntry>> ListAllEntries(const Workspace& workspace,
                                                        const std::string& archive,
                                                        StopSignal* stop) {
    std::vector<ArchiveEntry> entries;
    const auto listing = ListArchive(
        workspace, archive, [&entries](const ArchiveEntry& entry) { entries.push_back(entry); },
        stop);
    // An archive without entries gives an empty vector, which is not the same as none.
    if (!listing.Complete()) return std::nullopt;
    return entries;
}

std::optional<std::string> ReadSmallEntry(const Workspace& workspace, const std::string& archive,
                                          const std::string& entry, std::size_t limit,
                                          StopSignal* stop) {
    std::string content;
    bool tooLarge = false;
    RunRequest request = ArchiverRun(workspace, {"e", "-so", "-spd", "--", archive, entry}, stop);
    // The rest of a larger entry is read and dropped, so the archiver is never left blocked.
    request.OnStdout = [&](std::string_view bytes) {
        // The flag must stay set: with a limit of 10 and pieces of 6, 6 and 3 bytes, the second is
        // refused, and the third, though it would fit, must not be joined to the first.
        if (tooLarge || content.size() + bytes.size() > limit) {
            tooLarge = true;
            return;
        }
        content.append(bytes);
    };
    if (!RunAndWait(request).Succeeded() || tooLarge) return std::nullopt;
    return content;
}

// The command "e" drops the folders of entry paths, so entries with equal file names land on one
// file, and "-y" answers the overwrite question with yes. With no entries named, the archiver
// takes the whole archive.
std::vector<std::string> ExtractArguments(const std::string& archive, const std::string& folder,
                                          const std::vector<std::string>& entries) {
    std::vector<std::string> arguments{"e", "-y", "-spd", "-o" + folder, "--", archive};
    arguments.insert(arguments.end(), entries.begin(), entries.end());
    return arguments;
}

RunResult ExtractEntries(const Workspace& workspace, const std::string& archive,
                         const std::string& folder, const std::vector<std::string>& entries,
                         StopSignal* stop) {
    return RunAndWait(ArchiverRun(workspace, ExtractArguments(archive, folder, entries), stop));
}

}  // namespace tolvin
