/*
 * Turns archiver runs into a listing held in memory, the content of one entry captured from
 * stdout, or files unpacked into a folder. The two in-memory readers give nothing back unless the
 * run succeeded, so a partial result is dropped, while extraction hands its RunResult to the
 * caller to judge.
 */
#include "engine/archive/archive_reading.h"

#include "engine/archive/archive_listing.h"
#include "engine/archive/archiver_run.h"

namespace tolvin {

std::optional<std::vector<ArchiveEntry>> ListAllEntries(const Workspace& workspace,
                                                        const std::string& archive,
                                                        StopSignal* stop) {
    std::vector<ArchiveEntry> entries;
    const auto listing = ListArchive(
        workspace, archive, [&entries](const ArchiveEntry& entry) { entries.push_back(entry); },
        stop);
    if (!listing.Complete()) return std::nullopt;
    return entries;
}

std::optional<std::string> ReadSmallEntry(const Workspace& workspace, const std::string& archive,
                                          const std::string& entry, std::size_t limit,
                                          StopSignal* stop) {
    std::string content;
    bool tooLarge = false;
    RunRequest request = ArchiverRequest(workspace, {"e", "-so", "-spd", "--", archive, entry},
                                         workspace.SystemFolder, stop);
    // The rest of a larger entry is read and dropped, so the archiver is never left blocked.
    request.OnStdout = [&](std::string_view bytes) {
        // Checked before appending, so content never grows past limit: with a limit of 10 and 8
        // bytes held, a piece of 2 fits and a piece of 3 does not. Once set, tooLarge also refuses
        // later pieces that would fit.
        if (tooLarge || content.size() + bytes.size() > limit) {
            tooLarge = true;
            return;
        }
        content.append(bytes);
    };
    if (!RunAndWait(request).Succeeded() || tooLarge) return std::nullopt;
    return content;
}

std::vector<std::string> ExtractArguments(const std::string& archive, const std::string& folder,
                                          const std::vector<std::string>& entries) {
    std::vector<std::string> arguments{"e", "-y", "-spd", "-o" + folder, "--", archive};
    // With no entries the command names only the archive, and 7-Zip then extracts all of it.
    arguments.insert(arguments.end(), entries.begin(), entries.end());
    return arguments;
}

RunResult ExtractEntries(const Workspace& workspace, const std::string& archive,
                         const std::string& folder, const std::vector<std::string>& entries,
                         StopSignal* stop) {
    return RunArchiver(workspace, ExtractArguments(archive, folder, entries),
                       workspace.SystemFolder, stop);
}

}  // namespace tolvin
