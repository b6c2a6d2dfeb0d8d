#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/archive/listing_parser.h"
#include "engine/os/process_runner.h"
#include "engine/os/workspace.h"

namespace tolvin {

class StopSignal;

// What one listing run found out, besides the entries it handed on.
struct ArchiveListing {
    RunResult Run;         // the archiver's run: started, exit code, stopped
    ArchiveHeader Header;  // the archive's own properties
    bool Opened = false;   // the listing reached the archive's entries
    std::size_t EntryCount = 0;
    // The archiver opened the archive and listed all of it. Anything less (not an archive,
    // damaged, unreadable, no archiver, stopped) leaves the entries incomplete.
    bool Complete() const { return Run.Succeeded() && Opened; }
};

// The archiver's arguments for listing archive: the technical listing, the archive a name and
// never a wildcard (-spd), and nothing after "--" a switch.
std::vector<std::string> ListingArguments(const std::string& archive);

// Lists archive with the archiver, reading its output through a pipe (no work file), and hands
// each entry to onEntry in listing order as soon as it is read. Blocks until the archiver has
// ended; a stop ends it early.
ArchiveListing ListArchive(const Workspace& workspace, const std::string& archive,
                           const ListingParser::EntryHandler& onEntry, StopSignal* stop = nullptr);

}  // namespace tolvin
