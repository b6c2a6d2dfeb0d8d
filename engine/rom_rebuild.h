#pragma once

#include <string>
#include <vector>

#include "engine/job_inputs.h"
#include "engine/workspace.h"

namespace tolvin {

class JobEventSink;
class StopSignal;

// Writes NewRom/<outputName>: a copy of the package with the marked applications
// (and their ".odex" companions) removed and everything below stageRoot added. The package
// is built under a temporary name and renamed into place only on success; a failed or
// stopped rebuild leaves an earlier file at the output path as it was. romPath itself is
// only read.
bool RebuildRom(const Workspace& workspace, const std::string& romPath,
                const std::string& outputName, const JobInputs& inputs,
                const std::string& stageRoot, JobEventSink& sink, StopSignal* stop = nullptr);

// The archiver arguments of a removal (entries with their companions) and of the add.
std::vector<std::string> RemovalArguments(const std::string& package,
                                          const std::vector<std::string>& entries);
std::vector<std::string> AddArguments(const std::string& package,
                                      const std::vector<std::string>& items);

}  // namespace tolvin
