/*
 * Gets an archive's listing by way of files: the archiver runs from one batch line whose stdout
 * goes to a file in the work folder, and that file is then read line by line. Work files left by
 * an earlier run are removed first, this run's own after reading. The handler therefore sees its
 * first line only when the run is over.
 */
#include "engine/archive_listing.h"

#include <fstream>

#include "engine/batch_line.h"
#include "engine/file_ops.h"
#include "engine/text_encoding.h"

namespace tolvin {

namespace {

// Quotes the program only when it needs it, so the usual line reads as it always has.
std::string ProgramWord(const std::string& program) {
    return program.find(' ') == std::string::npos ? program : "\"" + program + "\"";
}

void ReadLines(const std::string& file, const ListingLineHandler& handler) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // One carriage return is dropped, so CR LF and LF endings read alike; an empty line still
        // reaches the handler.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (handler(line)) break;
    }
}

}  // namespace

std::string ListingCommandLine(const Workspace& workspace, const std::string& archive,
                               const std::string& listingFile) {
    // -spd: the archive path is a name, never a wildcard; "--": nothing after is a switch.
    return ProgramWord(workspace.ArchiverPath) + " l -spd -- \"" + archive + "\" > \"" +
           listingFile + "\"";
}

bool ListArchive(const Workspace& workspace, const std::string& workFolder,
                 const std::string& archive, const ListingLineHandler& handler, StopSignal* stop) {
    // In joins the names without a separator, so workFolder must end in one.
    const auto files = ListingFiles::In(workFolder);
    // A leftover listing would be read below as this run's result, even when nothing was started.
    if (GetFileSizeOrZero(files.ListingFile) != 0) RemoveFile(files.ListingFile);
    if (GetFileSizeOrZero(files.BatchFile) != 0) RemoveFile(files.BatchFile);

    const std::string charset = LocaleCharset();
    bool ran = false;
    if (CanPassLiterally(archive, charset) && CanPassLiterally(files.ListingFile, charset)) {
        ran =
            RunBatchLine(files.BatchFile, ListingCommandLine(workspace, archive, files.ListingFile),
                         workspace.SystemFolder, stop, charset);
    }
    if (GetFileSizeOrZero(files.ListingFile) != 0) {
        ReadLines(files.ListingFile, handler);
        RemoveFile(files.ListingFile);
    }
    if (GetFileSizeOrZero(files.BatchFile) != 0) RemoveFile(files.BatchFile);
    return ran;
}

}  // namespace tolvin
