#pragma once

#include <optional>
#include <string>

#include "engine/image/range_set.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

// The SHA-1 (lower-case hex) of an image's blocks in ranges, taken in the order the ranges
// are named, as recovery's range_sha1() computes it over the written partition. Blocks past
// the image file's end are no part of the image and make the hash unknowable: nothing then,
// and nothing when the file cannot be read or a stop comes.
std::optional<std::string> RangeSha1(const std::string& imagePath, const RangeSet& ranges,
                                     StopSignal* stop = nullptr);

}  // namespace tolvin::block
