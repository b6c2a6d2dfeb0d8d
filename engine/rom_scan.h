#pragma once

#include <string>

#include "engine/workspace.h"

namespace tolvin {

class MessageSink;
class StopSignal;

// Lists romPath and sends UM_SCAN_ITEM for every pre-installed application entry, in
// listing order, then UM_SCAN_DONE (always, last). True when the listing ran.
bool ScanRom(const Workspace& workspace, const std::string& romPath, MessageSink& sink,
             StopSignal* stop = nullptr);

}  // namespace tolvin
