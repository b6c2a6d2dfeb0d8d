#pragma once

#include <string>
#include <vector>

#include "engine/os/process_runner.h"
#include "engine/os/progress.h"
#include "engine/os/workspace.h"

namespace tolvin {

class StopSignal;

// The workspace's archiver with arguments, run in workingFolder; the caller may add a reader of
// its output.
RunRequest ArchiverRequest(const Workspace& workspace, std::vector<std::string> arguments,
                           const std::string& workingFolder, StopSignal* stop);

// Runs the workspace's archiver with arguments in workingFolder. A run told to print its
// percentage (-bsp1 -bso0) hands each new one to onPercent.
RunResult RunArchiver(const Workspace& workspace, std::vector<std::string> arguments,
                      const std::string& workingFolder, StopSignal* stop,
                      const PercentHandler& onPercent = {});

// The archiver's own words for what went wrong, from the end of its stderr: its last block
// of errors ("System ERROR: errno=28 : No space left on device") on one line, or its last
// line; empty when it said nothing.
std::string ArchiverWords(const RunResult& run);

// A package being written under workingCopy and whatever the archiver made beside it (7-Zip
// writes a new archive as "<name>.tmp" first): every regular file in its folder whose name
// starts with workingCopy's. Neither a failed nor a finished write leaves any of them.
void RemoveWorkingFiles(const std::string& workingCopy);

}  // namespace tolvin
