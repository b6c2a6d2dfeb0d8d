#include "engine/rom/image_layers.h"

#include <utility>

#include "engine/image/erofs_image.h"
#include "engine/image/ext4_image.h"
#include "engine/image/lp_metadata.h"
#include "engine/os/file_ops.h"

namespace tolvin::block {

namespace {

constexpr std::uint64_t kSectorBytes = 512;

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
        {0, BlocksOf(metadata.BlockDevices.front().FirstLogicalSector * kSectorBytes)}};
    for (const auto& partition : metadata.Partitions) {
        for (const auto& extent : partition.Extents) {
            if (extent.Type != LpExtent::Kind::Linear || extent.Device != 0 ||
                extent.Sectors == 0) {
                continue;
            }
            const std::uint64_t first = extent.DeviceSector * kSectorBytes;
            used.push_back({first / kBlockSize, BlocksOf(first + extent.Sectors * kSectorBytes)});
        }
    }
    return RangeSet(std::move(used)).Normalized();
}

}  // namespace

std::optional<RangeSet> UnusedBlocks(const std::string& path, ImageFormat format) {
    const RangeSet all({{0, BlocksOf(GetFileSizeOrZero(path))}});
    std::optional<RangeSet> used;
    if (format == ImageFormat::Ext4) {
        const auto opened = Ext4Image::Open(path, false);
        if (opened) used = opened->UsedBlocks();
    } else if (format == ImageFormat::Erofs) {
        if (const auto opened = ErofsImage::Open(path, nullptr)) {
            used = RangeSet({{0, BlocksOf(opened->Settings().Bytes())}});
        }
    } else if (format == ImageFormat::Super) {
        used = SuperUsedBlocks(path);
    }
    if (!used) return std::nullopt;
    return all.Subtract(*used);
}

std::string DevicePartition(const std::string& partition) {
    const std::size_t size = partition.size();
    if (size > 2 && partition[size - 2] == '_' &&
        (partition[size - 1] == 'a' || partition[size - 1] == 'b')) {
        return partition.substr(0, size - 2);
    }
    return partition;
}

}  // namespace tolvin::block
