/*
 * Works out where the partitions of a super image lie once some have new sizes, on a copy of the
 * metadata and without touching the device. LayOutSuper checks names, devices and group limits
 * first, then trims the partitions to their new sizes, and only then calls Place for those that
 * need more room. If one cannot be placed, Compact lays the table out again from the start. Device
 * holds the rules for where an extent may start. A refusal comes back as a SuperLayout that
 * carries its reason.
 */
#include "engine/image/super_layout.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engine/image/lp_format.h"
#include "engine/image/partition_bound.h"

namespace tolvin::block {

namespace {

using lp::kSectorBytes;
using Stretch = std::pair<std::uint64_t, std::uint64_t>;  // [first sector, end sector)
// Stands for a position that overflowed; RoundUp and Align hand it on, and Fits refuses it.
constexpr std::uint64_t kNoRoom = std::numeric_limits<std::uint64_t>::max();

std::uint64_t SectorsOf(const LpPartition& partition) {
    std::uint64_t sectors = 0;
    for (const LpExtent& extent : partition.Extents) sectors += extent.Sectors;
    return sectors;
}

bool OnlyLinear(const LpPartition& partition) {
    return std::all_of(partition.Extents.begin(), partition.Extents.end(),
                       [](const LpExtent& e) { return e.Type == LpExtent::Kind::Linear; });
}

// Keeps the first sectors of the partition's extents.
void Trim(LpPartition& partition, std::uint64_t sectors) {
    std::uint64_t kept = 0;
    std::size_t i = 0;
    for (; i < partition.Extents.size() && kept < sectors; ++i) {
        LpExtent& extent = partition.Extents[i];
        // Extents of 100 and 50 sectors cut to 120 become 100 and 20; cut to 0, none is left.
        // Asking for more than there is changes nothing.
        extent.Sectors = std::min(extent.Sectors, sectors - kept);
        kept += extent.Sectors;
    }
    partition.Extents.resize(i);
}

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) {
    // A unit of 0 asks for no rounding. With 4096, 5000 becomes 8192 and 8192 stays.
    if (unit == 0 || value % unit == 0) return value;
    const auto up = CheckedAdd(value, unit - value % unit);
    return up ? *up : kNoRoom;
}

// Places partitions on the super device the way its block device asks: every extent starts at
// the device's alignment (shifted by its alignment offset) and on a logical block.
class Device {
public:
    // Keeps a reference to the block device, which must stay in place as long as this object is
    // used.
    Device(const LpBlockDevice& device, std::uint32_t logicalBlockSize)
        : device_(device),
          blockBytes_(logicalBlockSize),
          first_(device.FirstLogicalSector),
          end_(device.Size / kSectorBytes) {}

    std::uint64_t First() const { return first_; }
    std::uint64_t End() const { return end_; }

    // The first sector at or after sector where an extent may start.
    std::uint64_t Align(std::uint64_t sector) const {
        std::uint64_t bytes = sector * kSectorBytes;  // sector lies within the device
        // With 1 MiB alignment, no offset and 512-byte sectors, sector 2049 is byte 1049088, goes
        // up to 2097152 and comes back as sector 4096. An alignment of 0 leaves only the rounding
        // to logical blocks.
        if (device_.Alignment != 0) {
            const std::uint64_t offset = device_.AlignmentOffset % device_.Alignment;
            // Up to here the offset itself is the first place that qualifies, and subtracting it
            // from a smaller value would wrap.
            if (bytes <= offset) {
                bytes = offset;
            } else {
                const std::uint64_t up = RoundUp(bytes - offset, device_.Alignment);
                const auto shifted = up == kNoRoom ? std::nullopt : CheckedAdd(up, offset);
                if (!shifted) return kNoRoom;
                bytes = *shifted;
            }
        }
        bytes = RoundUp(bytes, blockBytes_);
        return bytes == kNoRoom ? kNoRoom : bytes / kSectorBytes;
    }

    // Compares with the room left instead of adding start and sectors, so no sum can overflow;
    // start <= limit has to be tested before the subtraction.
    bool Fits(std::uint64_t start, std::uint64_t sectors, std::uint64_t limit) const {
        return start != kNoRoom && start <= limit && sectors <= limit - start;
    }

private:
    const LpBlockDevice& device_;
    std::uint64_t blockBytes_;
    std::uint64_t first_;
    std::uint64_t end_;
};

// The device sectors the partitions take, but for those of skip; sorted.
std::vector<Stretch> Taken(const std::vector<LpPartition>& partitions, std::size_t skip) {
    std::vector<Stretch> taken;
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        if (i == skip) continue;
        for (const LpExtent& extent : partitions[i].Extents) {
            if (extent.Type != LpExtent::Kind::Linear) continue;
            taken.emplace_back(extent.DeviceSector, extent.DeviceSector + extent.Sectors);
        }
    }
    // Place walks the gaps between neighbours and needs them in device order.
    std::sort(taken.begin(), taken.end());
    return taken;
}

LpExtent Linear(std::uint64_t start, std::uint64_t sectors) {
    LpExtent extent;
    extent.Type = LpExtent::Kind::Linear;
    extent.DeviceSector = start;
    extent.Sectors = sectors;
    return extent;
}

// Grows partition index to sectors without moving any other: in place, or moved whole.
bool Place(const Device& device, std::vector<LpPartition>& partitions, std::size_t index,
           std::uint64_t sectors) {
    LpPartition& partition = partitions[index];
    // sectors must not be below the partition's present size, or this wraps; LayOutSuper calls
    // only for partitions that are too small.
    const std::uint64_t extra = sectors - SectorsOf(partition);
    if (!partition.Extents.empty() && partition.Extents.back().Type == LpExtent::Kind::Linear) {
        LpExtent& last = partition.Extents.back();
        const std::uint64_t lastEnd = last.DeviceSector + last.Sectors;
        std::uint64_t next = device.End();
        for (const Stretch& stretch : Taken(partitions, index)) {
            if (stretch.first >= lastEnd) {
                next = std::min(next, stretch.first);
            }
        }
        // Extents need not lie on the device in logical order, so an earlier extent of this same
        // partition may sit behind the last one and limit its growth. Taken has left these out.
        for (const LpExtent& extent : partition.Extents) {
            if (extent.Type == LpExtent::Kind::Linear && extent.DeviceSector >= lastEnd) {
                next = std::min(next, extent.DeviceSector);
            }
        }
        // Growing in place keeps the start, so nothing is aligned anew: with the last extent at
        // [2048, 3072) and the next taken sector at 4096, up to 1024 more sectors fit.
        if (extra <= next - lastEnd) {
            last.Sectors += extra;
            return true;
        }
    }
    // The first gap that holds the whole partition wins, and its own old sectors count as free. On
    // a device that begins at 2048, aligns to 2048 sectors and has [2048, 4096) and [8192, 10240)
    // taken, a partition of 4096 sectors finds no room before the first stretch and goes to 4096.
    std::uint64_t cursor = device.First();
    for (const Stretch& stretch : Taken(partitions, index)) {
        const std::uint64_t start = device.Align(cursor);
        if (device.Fits(start, sectors, stretch.first)) {
            partition.Extents = {Linear(start, sectors)};
            return true;
        }
        // max, because a stretch may end before an earlier one does.
        cursor = std::max(cursor, stretch.second);
    }
    const std::uint64_t start = device.Align(cursor);
    if (!device.Fits(start, sectors, device.End())) return false;
    partition.Extents = {Linear(start, sectors)};
    return true;
}

// Every partition anew, one extent each, one after the other in table order. A partition
// that only reads as zeros and keeps its size needs no room and keeps its extents.
bool Compact(const Device& device, std::vector<LpPartition>& partitions,
             const std::vector<std::uint64_t>& sectors) {
    // New positions follow from the sizes alone, whatever Place changed before it gave up.
    std::uint64_t cursor = device.First();
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        LpPartition& partition = partitions[i];
        const bool onlyZeros =
            std::none_of(partition.Extents.begin(), partition.Extents.end(),
                         [](const LpExtent& e) { return e.Type == LpExtent::Kind::Linear; });
        if (sectors[i] == 0) {
            partition.Extents.clear();
            continue;
        }
        if (onlyZeros && !partition.Extents.empty() && SectorsOf(partition) == sectors[i]) {
            continue;
        }
        const std::uint64_t start = device.Align(cursor);
        if (!device.Fits(start, sectors[i], device.End())) return false;
        partition.Extents = {Linear(start, sectors[i])};
        cursor = start + sectors[i];
    }
    return true;
}

SuperLayout Refuse(SuperRefusal refusal, std::string reason) {
    SuperLayout layout;
    layout.Refusal = refusal;
    layout.Reason = std::move(reason);
    return layout;
}

}  // namespace

SuperLayout LayOutSuper(const LpMetadata& source,
                        const std::map<std::string, std::uint64_t>& newBytes,
                        const std::set<std::string>& rewritten) {
    for (const auto& entry : newBytes) {
        if (!source.Find(entry.first)) return Refuse(SuperRefusal::UnknownPartition, entry.first);
    }
    for (const std::string& name : rewritten) {
        if (!source.Find(name)) return Refuse(SuperRefusal::UnknownPartition, name);
    }
    for (const LpPartition& partition : source.Partitions) {
        for (const LpExtent& extent : partition.Extents) {
            // All that follows reckons in sectors of block device 0 alone, so an extent on another
            // one ends the work here.
            if (extent.Type == LpExtent::Kind::Linear && extent.Device != 0) {
                return Refuse(SuperRefusal::OtherDevice,
                              partition.Name + " lies on " +
                                  source.BlockDevices[extent.Device].PartitionName);
            }
        }
    }

    const std::uint64_t blockBytes = source.Geometry.LogicalBlockSize;
    std::vector<std::uint64_t> sectors;
    for (const LpPartition& partition : source.Partitions) {
        const auto found = newBytes.find(partition.Name);
        // A replaced partition takes its new bytes in whole logical blocks: with 4096-byte blocks,
        // 5000 bytes become 8192, or 16 sectors of 512. The others keep the size they have.
        const std::uint64_t bytes =
            found == newBytes.end() ? partition.Bytes() : RoundUp(found->second, blockBytes);
        if (bytes == kNoRoom) return Refuse(SuperRefusal::DeviceFull, partition.Name);
        sectors.push_back(bytes / kSectorBytes);
    }

    for (std::size_t g = 0; g < source.Groups.size(); ++g) {
        const LpGroup& group = source.Groups[g];
        // A maximum of 0 sets no limit. Otherwise total counts the group's partitions at their new
        // sizes, replaced or not.
        if (group.MaximumSize == 0) continue;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < source.Partitions.size(); ++i) {
            if (source.Partitions[i].Group == g) total += sectors[i] * kSectorBytes;
        }
        if (total > group.MaximumSize) {
            return Refuse(SuperRefusal::GroupFull, "group " + group.Name + " would hold " +
                                                       std::to_string(total) + " bytes, at most " +
                                                       std::to_string(group.MaximumSize));
        }
    }

    SuperLayout layout;
    layout.Metadata = source;
    std::vector<LpPartition>& partitions = layout.Metadata.Partitions;
    // The partitions are all cut down before any is placed, so room given up by a shrinking one is
    // there for a growing one. A rewritten partition with zero extents loses all its extents,
    // since zero extents have no device sectors to take its bytes; it then counts as empty and is
    // placed as a whole.
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        if (rewritten.count(partitions[i].Name) != 0 && !OnlyLinear(partitions[i])) {
            partitions[i].Extents.clear();
        }
        Trim(partitions[i], sectors[i]);
    }
    const Device device(layout.Metadata.BlockDevices.front(),
                        layout.Metadata.Geometry.LogicalBlockSize);
    bool placed = true;
    for (std::size_t i = 0; i < partitions.size() && placed; ++i) {
        if (SectorsOf(partitions[i]) < sectors[i])
            placed = Place(device, partitions, i, sectors[i]);
    }
    if (!placed && !Compact(device, partitions, sectors)) {
        std::uint64_t total = 0;
        for (std::uint64_t s : sectors) total += s * kSectorBytes;
        return Refuse(SuperRefusal::DeviceFull,
                      "the partitions take " + std::to_string(total) + " bytes, the device has " +
                          std::to_string((device.End() - device.First()) * kSectorBytes));
    }
    // Checked last, because the extents the metadata has to list are settled only now.
    if (SerializeLpMetadata(layout.Metadata).size() > layout.Metadata.Geometry.MetadataMaxSize) {
        return Refuse(SuperRefusal::MetadataFull, "the new metadata is too large for its slots");
    }
    return layout;
}

}  // namespace tolvin::block
