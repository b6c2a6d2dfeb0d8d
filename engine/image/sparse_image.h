#pragma once

#include <string>

#include "engine/image/image_status.h"
#include "engine/image/partition_bound.h"
#include "engine/image/range_set.h"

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
// dontCare, when given, receives the blocks the image leaves as don't-care chunks (nothing
// when its blocks are not 4096 bytes): they are holes in the expanded image.
ImageStatus ExpandSparseImage(const std::string& sparsePath, const std::string& imagePath,
                              StopSignal* stop, const PartitionBound& bound = {},
                              RangeSet* dontCare = nullptr);

// Writes a plain image of 4096-byte blocks as an Android sparse image: blocks of one repeated
// 32-bit word (zeros and holes among them) as fill chunks, the rest as raw chunks, so fastboot
// and every sparse reader put back each byte of the image. Holes are found without reading
// them. The target is created afresh, never through a link; whatever fails, no target is left
// behind. An image whose length is no whole number of blocks, or more blocks than the format
// counts, is refused (ImageTooLarge).
// Zeros (holes among them) within dontCare become don't-care chunks instead: the device keeps
// whatever those blocks hold, so they must be blocks nothing reads.
ImageStatus WriteSparseImage(const std::string& imagePath, const std::string& sparsePath,
                             StopSignal* stop, const RangeSet& dontCare = {});

// Whether a sparse image expands to exactly the bytes of imagePath: expanded into scratchPath
// (removed again) and compared. Ok when it does; DataDamaged when it differs.
ImageStatus CheckSparseImage(const std::string& sparsePath, const std::string& imagePath,
                             const std::string& scratchPath, StopSignal* stop);

}  // namespace tolvin::block
