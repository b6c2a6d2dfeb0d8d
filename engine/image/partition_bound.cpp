#include "engine/image/partition_bound.h"

#include <sys/statvfs.h>

#include <algorithm>

namespace tolvin::block {

std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

std::optional<off_t> FileOffset(std::uint64_t count, std::uint64_t unitBytes) {
    const auto bytes = CheckedMul(count, unitBytes);
    if (!bytes || *bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return std::nullopt;
    }
    return static_cast<off_t>(*bytes);
}

std::uint64_t FreeBytes(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::numeric_limits<std::uint64_t>::max();
    return CheckedMul(info.f_bavail, info.f_frsize)
        .value_or(std::numeric_limits<std::uint64_t>::max());
}

PartitionBound BoundFor(std::optional<std::uint64_t> resizeBytes, const std::string& workFolder) {
    PartitionBound bound;
    if (resizeBytes) {
        bound.MinBlocks = *resizeBytes / kBlockSize;
        // A size that ends inside a block still gives that block to the partition.
        const std::uint64_t blocks = bound.MinBlocks + (*resizeBytes % kBlockSize != 0 ? 1 : 0);
        bound.MaxBlocks = std::min(blocks, kMaxImageBlocks);
    }
    bound.RoomBytes = FreeBytes(workFolder);
    return bound;
}

ImageStatus CheckListBounds(const TransferList& list, const PartitionBound& bound) {
    const std::uint64_t maxBlocks = std::min(bound.MaxBlocks, kMaxImageBlocks);
    // An op list asking for more than the cap: the image could not be made that long.
    if (bound.MinBlocks > maxBlocks) return ImageStatus::OutOfBounds;
    std::uint64_t written = 0;
    std::uint64_t dataBlocks = 0;
    for (const auto& command : list.Commands) {
        for (const auto& range : command.Ranges.Ranges()) {
            if (range.End > maxBlocks) return ImageStatus::OutOfBounds;
            if (command.Kind == TransferCommandKind::Erase) continue;
            // Each run is below the cap, so these sums could only wrap on an absurd number
            // of runs; checked all the same.
            const auto sum = CheckedAdd(written, range.Size());
            if (!sum) return ImageStatus::OutOfBounds;
            written = *sum;
            if (command.Kind == TransferCommandKind::New) dataBlocks += range.Size();
        }
    }
    if (list.HashTree && (list.HashTree->TreeRanges.EndBlock() > maxBlocks ||
                          list.HashTree->SourceRanges.EndBlock() > maxBlocks)) {
        return ImageStatus::OutOfBounds;
    }
    if (written > list.TotalBlocks) return ImageStatus::OutOfBounds;
    // Runs written over and over again can add up to more data than any disk holds.
    const auto dataBytes = CheckedMul(dataBlocks, kBlockSize);
    if (!dataBytes || *dataBytes > bound.RoomBytes) return ImageStatus::DiskFull;
    return ImageStatus::Ok;
}

}  // namespace tolvin::block
