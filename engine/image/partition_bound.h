#pragma once

#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "engine/image/image_status.h"
#include "engine/image/transfer_list.h"

namespace tolvin::block {

// Every block number and size in a package is untrusted, and numbers that large wrap when
// multiplied: a block placed at 2^52 would land at block 0. All arithmetic on them goes
// through these, so a wrap becomes a refusal instead of a write at the wrong place.
std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b);
std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b);
// count pieces of unitBytes each as a file offset; nullopt when off_t cannot hold it.
std::optional<off_t> FileOffset(std::uint64_t count, std::uint64_t unitBytes = kBlockSize);

// The largest partition image Tolvin makes: several times any system partition shipped, and
// small enough that a damaged package is refused before its numbers mean anything to a disk.
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{64} << 30;
inline constexpr std::uint64_t kMaxImageBlocks = kMaxImageBytes / kBlockSize;

// Whether a partition size a user gives can be one: at least a block, at most the largest
// image Tolvin makes.
inline constexpr bool IsPartitionSize(std::uint64_t bytes) {
    return bytes >= kBlockSize && bytes <= kMaxImageBytes;
}

// Where a partition's image may reach and how much it may take on disk.
//
// A dynamic partition's size is the op list's "resize <partition> <bytes>" line: the image is
// that long, and no block may lie past it. Without such a line nothing in the package states
// the partition's length: the transfer list's header counts the blocks the list writes (`new`
// and `zero`), not how far it reaches, since `erase` runs and untouched gaps stretch a real
// partition beyond that count. So the header bounds the writing instead: a list that writes
// more blocks than its header declares is refused (the OTA tools count exactly those), and
// how far the list may reach is the cap alone. Holes cost nothing on disk; the blocks that get
// data must fit in the work folder's free space.
struct PartitionBound {
    std::uint64_t MinBlocks = 0;                // the image is at least this long
    std::uint64_t MaxBlocks = kMaxImageBlocks;  // no block at or past this; never past the cap
    std::uint64_t RoomBytes = std::numeric_limits<std::uint64_t>::max();  // for the data
};

// The bound for a partition with the op list's size (if the list has one) whose image is made
// in workFolder.
PartitionBound BoundFor(std::optional<std::uint64_t> resizeBytes, const std::string& workFolder);

// The bytes an unprivileged writer may still put on the disk that holds folder; the most
// there is when that cannot be told, since a full disk is caught as it happens anyway.
std::uint64_t FreeBytes(const std::string& folder);

// Ok when every block the list names lies within the bound, it writes no more blocks than its
// header declares and its `new` data fits in the room; OutOfBounds or DiskFull otherwise.
// Looks at the numbers only, so it is quick whatever they say.
ImageStatus CheckListBounds(const TransferList& list, const PartitionBound& bound);

}  // namespace tolvin::block
