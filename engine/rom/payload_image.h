#pragma once

#include "engine/rom/block_package.h"

namespace tolvin::block {

// The partition of an A/B package that holds its applications (system, else system_a), taken
// out of its payload.bin into the scratch folder as a plain image. A payload that cannot give
// it (a delta, a damaged or unknown payload) is told as a failed unpack naming the reason;
// a stop is the caller's to tell. Outer and Inner are the image's format.
SystemImage TakeOutPayloadSystem(const Workspace& workspace, const OpenedRom& rom,
                                 const ScratchFolder& scratch, JobEventSink& sink,
                                 StopSignal* stop);

}  // namespace tolvin::block
