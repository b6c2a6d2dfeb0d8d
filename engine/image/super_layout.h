#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "engine/image/lp_metadata.h"
#include "engine/image/super_image.h"

namespace tolvin::block {

struct SuperLayout {
    SuperRefusal Refusal = SuperRefusal::None;
    std::string Reason;
    LpMetadata Metadata;  // the source's, with the new extents
};

// Where the partitions of source go once those in newBytes take that many bytes (whole
// logical blocks). A partition named in rewritten gets only extents that hold data (a zero
// extent cannot take new bytes); one that shrinks keeps the head of its extents. Partitions
// that need more room are placed one by one in table order: extended in place when the space
// after their last extent is free, else moved whole to the first free aligned stretch that
// holds them, else every partition is laid out anew from the device's first logical sector.
// Only the first block device (the super image itself) is used.
SuperLayout LayOutSuper(const LpMetadata& source,
                        const std::map<std::string, std::uint64_t>& newBytes,
                        const std::set<std::string>& rewritten);

}  // namespace tolvin::block
