#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/process_runner.h"
#include "engine/workspace.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

struct ToolOutput {
    RunResult Run;
    std::string Text;  // the program's stdout, up to the bound
    bool Truncated = false;
};

// Runs a program from an argument vector and keeps its stdout (at most maxBytes of it).
// workFolder is a private folder of the caller's that may hold the output meanwhile.
ToolOutput RunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& workFolder, StopSignal* stop,
                        size_t maxBytes = 64 * 1024 * 1024);

// The paths of the package's entries, files only, as the archiver's technical listing
// (7za l -slt) gives them; nullopt when the listing did not run to its end.
std::optional<std::vector<std::string>> ListEntryPaths(const Workspace& workspace,
                                                       const std::string& workFolder,
                                                       const std::string& package,
                                                       StopSignal* stop);

// The entry paths a technical listing names: what follows its "----------" line, one
// "Path = " record per entry, folders ("Folder = +") left out.
std::vector<std::string> ParseTechnicalListing(const std::string& listing);

}  // namespace tolvin::block
