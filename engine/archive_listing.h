#pragma once

#include <functional>
#include <string>

#include "engine/workspace.h"

namespace tolvin {

class StopSignal;

// A listing line as the archiver printed it, without its line end. Returns true to stop
// reading.
using ListingLineHandler = std::function<bool(const std::string& line)>;

// The two work files of one listing, inside a work folder that belongs to one job or scan,
// so two workers never share them.
struct ListingFiles {
    std::string BatchFile;
    std::string ListingFile;
    static ListingFiles In(const std::string& workFolder) {
        return {workFolder + "check.bat", workFolder + "list.txt"};
    }
};

// The one line written to the batch file for listing archive into listingFile.
std::string ListingCommandLine(const Workspace& workspace, const std::string& archive,
                               const std::string& listingFile);

// Lists archive with the archiver and hands each line of the listing to handler. Both work
// files are gone when it returns. Nothing is run when the archive path cannot be passed to
// the archiver literally (see CanPassLiterally). True when the archiver was started.
bool ListArchive(const Workspace& workspace, const std::string& workFolder,
                 const std::string& archive, const ListingLineHandler& handler,
                 StopSignal* stop = nullptr);

}  // namespace tolvin
