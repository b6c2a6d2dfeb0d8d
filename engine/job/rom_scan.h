#pragma once

#include <string>

#include "engine/os/workspace.h"

namespace tolvin {

class JobEventSink;
class StopSignal;

// Lists romPath and, when the listing ran to its end, reports a ScanItem for every
// pre-installed application entry in listing order; then ScanDone (always, last). The
// staging folder is made when missing and left in place. True when the listing ran to its
// end: false for a file that is not an archive or is damaged, a missing archiver, a stop.
bool ScanRom(const Workspace& workspace, const std::string& romPath, JobEventSink& sink,
             StopSignal* stop = nullptr);

}  // namespace tolvin
