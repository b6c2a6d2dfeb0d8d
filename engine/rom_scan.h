#pragma once

#include <string>

#include "engine/workspace.h"

namespace tolvin {

class JobEventSink;
class StopSignal;

// Lists romPath and reports a ScanItem for every pre-installed application entry, in
// listing order, then ScanDone (always, last). True when the listing ran.
bool ScanRom(const Workspace& workspace, const std::string& romPath, JobEventSink& sink,
             StopSignal* stop = nullptr);

}  // namespace tolvin
