/*
 * Runs the archiver's listing command and streams its piped output through a LineSplitter into a
 * ListingParser, so entries can reach the caller while the archiver is still working.
 */
#include "engine/archive/archive_listing.h"

#include "engine/archive/archiver_run.h"

namespace tolvin {

std::vector<std::string> ListingArguments(const std::string& archive) {
    return {"l", "-slt", "-spd", "--", archive};
}

ArchiveListing ListArchive(const Workspace& workspace, const std::string& archive,
                           const ListingParser::EntryHandler& onEntry, StopSignal* stop) {
    ListingParser parser(onEntry);
    LineSplitter lines([&parser](std::string_view line) { parser.FeedLine(line); });

    RunRequest request =
        ArchiverRequest(workspace, ListingArguments(archive), workspace.SystemFolder, stop);
    request.OnStdout = [&lines](std::string_view bytes) { lines.Feed(bytes); };

    ArchiveListing listing;
    listing.Run = RunAndWait(request);
    // The splitter finishes first: it may still hold a last line without a newline, which the
    // parser needs before it closes the final entry.
    lines.Finish();
    parser.Finish();
    listing.Header = parser.Header();
    listing.Opened = parser.Opened();
    listing.EntryCount = parser.EntryCount();
    return listing;
}

}  // namespace tolvin
