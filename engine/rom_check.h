#pragma once

#include <string>

#include "engine/workspace.h"

namespace tolvin {

class StopSignal;

// True when the archiver's listing of romPath shows the manifest entry. workFolder holds
// the listing's work files and belongs to the caller.
bool CheckRomPackage(const Workspace& workspace, const std::string& workFolder,
                     const std::string& romPath, StopSignal* stop = nullptr);

}  // namespace tolvin
