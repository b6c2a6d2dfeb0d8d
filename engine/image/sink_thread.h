#pragma once

#include <cstddef>
#include <memory>

#include "engine/image/byte_stream.h"

namespace tolvin::block {

// target written from a thread of its own, so that a costly sink (brotli at quality 6 takes
// most of a block-based rebuild) works while the caller reads on: the bytes are handed over
// in chunks of chunkBytes, at most two in waiting, so memory stays bounded whatever the data.
// Write fails from the first failure of target on; Finish waits for target to finish.
std::unique_ptr<ByteSink> OnItsOwnThread(std::unique_ptr<ByteSink> target,
                                         std::size_t chunkBytes = std::size_t{4} << 20);

}  // namespace tolvin::block
