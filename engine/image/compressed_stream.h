#pragma once

#include <memory>

#include "engine/image/byte_stream.h"

// The compressions an A/B payload's blobs come in, decoded as streams through fixed buffers:
// memory does not grow with the data. Each decoder reads one whole compressed stream from its
// source and nothing after it: data that ends early, fails to decode, or goes on past the
// stream's end makes Failed() true.
namespace tolvin::block {

std::unique_ptr<ByteSource> Bzip2Decoding(std::unique_ptr<ByteSource> compressed);
// The .xz container (liblzma); the memory its dictionary may take is bounded.
std::unique_ptr<ByteSource> XzDecoding(std::unique_ptr<ByteSource> compressed);

}  // namespace tolvin::block
