#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/image/image_status.h"
#include "engine/image/lp_metadata.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

// A stretch of a logical partition's bytes, [Logical, Logical + Bytes), and where it lies: in
// file Fd from Offset, or nowhere (Fd < 0) for a stretch that reads as zeros.
struct MappedPiece {
    std::uint64_t Logical = 0;
    std::uint64_t Bytes = 0;
    int Fd = -1;
    std::uint64_t Offset = 0;
};

// Where a logical partition's bytes lie when the super device is open as deviceFd.
std::vector<MappedPiece> PartitionPieces(const LpPartition& partition, int deviceFd);

// Copies a partition's bytes from where from says they lie to where to says they go, stretch
// by stretch; both lists are in logical order. Zeros are not written: the target must read as
// zeros already (a fresh file), so holes of the source and zero pages stay holes. A source
// file that ends inside a stretch is DataShort. onBytes hears the logical bytes done so far.
ImageStatus CopyMapped(const std::vector<MappedPiece>& from, const std::vector<MappedPiece>& to,
                       StopSignal* stop, const std::function<void(std::uint64_t)>& onBytes);

}  // namespace tolvin::block
