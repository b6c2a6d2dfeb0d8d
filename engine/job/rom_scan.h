#pragma once

#include <string>

#include "engine/os/workspace.h"

namespace tolvin {

class JobEventSink;
class StopSignal;

// Opens romPath as the job does (one listing, the same work-folder rule, the same lines for a
// package it would refuse) and reports a ScanItem for every pre-installed application, in path
// order: the package's application entries, or the applications inside its system image;
// then ScanDone (always, last). The staging folder is made when missing and left in place.
// True when the applications could be read.
bool ScanRom(const Workspace& workspace, const std::string& romPath, JobEventSink& sink,
             StopSignal* stop = nullptr);

}  // namespace tolvin
