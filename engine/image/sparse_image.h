#pragma once

#include <string>

#include "engine/image/image_status.h"
#include "engine/image/partition_bound.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

// Expands an Android sparse image (the format fastboot flashes) into the plain image it
// stands for: raw chunks are copied, fill chunks repeated, skipped blocks left as holes of the
// new sparse file, and so are zero fills and all-zero raw data. The target is created afresh,
// never through a link. The chunks are read through once before anything is written: an image
// longer than bound.MaxBlocks (and the cap) is OutOfBounds, one whose data would not fit in
// bound.RoomBytes is DiskFull (bound.MinBlocks does not apply: the header gives the length).
// Whatever fails, no target is left behind.
ImageStatus ExpandSparseImage(const std::string& sparsePath, const std::string& imagePath,
                              StopSignal* stop, const PartitionBound& bound = {});

}  // namespace tolvin::block
