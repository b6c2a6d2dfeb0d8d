/*
 * Tells which blocks of a plain image are in use, asking the reader that fits its format, and
 * strips slot suffixes from partition names. Ranges run from a first block to one past the last;
 * nullopt means the use is unknown, not that nothing is used.
 */
#include "engine/rom/image_layers.h"

#include <utility>

#include "engine/image/erofs_image.h"
#include "engine/image/ext4_image.h"
#include "engine/image/lp_format.h"
#include "engine/image/lp_metadata.h"

namespace tolvin::block {

namespace {

std::uint64_t BlocksOf(std::uint64_t bytes) {
    return (bytes + kBlockSize - 1) / kBlockSize;
}

// The blocks of a super image its geometry, metadata and partitions take.
std::optional<RangeSet> SuperUsedBlocks(const std::string& path) {
    const LpReadResult read = ReadLpMetadata(path);
    if (!read.Ok() || read.Metadata.BlockDevices.empty()) return std::nullopt;
    const LpMetadata& metadata = read.Metadata;
    // Everything before the first logical sector is geometry and metadata, both copies.
    std::vector<BlockRange> used{
        {0, BlocksOf(metadata.BlockDevices.front().FirstLogicalSector * lp::kSectorBytes)}};
    for (const auto& partition : metadata.Partitions) {
        for (const auto& extent : partition.Extents) {
            // Other extents take no room in this image: they are not linear, lie on another device
            // or are empty.
            if (extent.Type != LpExtent::Kind::Linear || extent.Device != 0 ||
                extent.Sectors == 0) {
                continue;
            }
            // The start rounds down and the end up, so partly covered blocks count whole: were a
            // block 8 sectors, 10 sectors from 2052 would give 256 to 258.
            const std::uint64_t first = extent.DeviceSector * lp::kSectorBytes;
            used.push_back({first / kBlockSize, BlocksOf(first + extent.Sectors * lp::kSectorBytes)});
        }
    }
    // Ranges come in partition order, and rounding can make neighbours share a block.
    return RangeSet(std::move(used)).Normalized();
}

}  // namespace

std::optional<RangeSet> UsedBlocks(const std::string& path, ImageFormat format) {
    if (format == ImageFormat::Ext4) {
        const auto opened = Ext4Image::Open(path, false);
        return opened ? opened->UsedBlocks() : std::nullopt;
    }
    if (format == ImageFormat::Erofs) {
        const auto opened = ErofsImage::Open(path, nullptr);
        if (!opened) return std::nullopt;
        return RangeSet({{0, BlocksOf(opened->Settings().Bytes())}});
    }
    if (format == ImageFormat::Super) return SuperUsedBlocks(path);
    return std::nullopt;
}

std::string DevicePartition(const std::string& partition) {
    const std::size_t size = partition.size();
    // "system_a" becomes "system", "system_ext" stays, and a bare "_a" is kept rather than
    // emptied.
    if (size > 2 && partition[size - 2] == '_' &&
        (partition[size - 1] == 'a' || partition[size - 1] == 'b')) {
        return partition.substr(0, size - 2);
    }
    return partition;
}

}  // namespace tolvin::block
