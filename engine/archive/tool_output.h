#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/os/process_runner.h"
#include "engine/os/workspace.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

struct ToolOutput {
    RunResult Run;
    std::string Text;  // the program's stdout, up to the bound
    bool Truncated = false;
};

// Runs a program from an argument vector and keeps its stdout (at most maxBytes of it),
// read through a pipe.
ToolOutput RunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                        StopSignal* stop, size_t maxBytes = 64 * 1024 * 1024);

// The paths of the package's file entries, as the archiver's technical listing gives them;
// nullopt when the listing did not run to its end.
std::optional<std::vector<std::string>> ListEntryPaths(const Workspace& workspace,
                                                       const std::string& package,
                                                       StopSignal* stop);

}  // namespace tolvin::block
