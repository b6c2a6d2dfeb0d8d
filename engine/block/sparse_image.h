#pragma once

#include <string>

#include "engine/block/block_image.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

// Expands an Android sparse image (the format fastboot flashes) into the plain image it
// stands for: raw chunks are copied, fill chunks repeated, skipped blocks left as holes of the
// new sparse file. The target is created afresh, never through a link.
ImageStatus ExpandSparseImage(const std::string& sparsePath, const std::string& imagePath,
                              StopSignal* stop);

}  // namespace tolvin::block
