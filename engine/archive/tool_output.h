#pragma once

#include <string>
#include <vector>

#include "engine/os/process_runner.h"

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

}  // namespace tolvin::block
