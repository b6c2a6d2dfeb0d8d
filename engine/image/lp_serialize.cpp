// The writing half of the logical partition metadata: a geometry block and one metadata
// copy, checksums filled in, laid out as the reader expects them.
#include <algorithm>
#include <cstring>

#include "engine/image/lp_bytes.h"
#include "engine/image/lp_format.h"
#include "engine/image/lp_metadata.h"

namespace tolvin::block {

namespace {

using namespace lp;

// The name field is 36 bytes wide in each table, as the next field's offset shows (at + 36, or 24
// to 60 for devices). A longer name is cut to kNameBytes, and a shorter one leaves the zeros the
// buffer was filled with as its padding.
void PutName(std::string& bytes, std::size_t at, const std::string& name) {
    std::memcpy(bytes.data() + at, name.data(), std::min(name.size(), kNameBytes));
}

// Writes one 12-byte table descriptor. The offset counts from the start of the tables, not of the
// header, so the first table has offset 0.
void PutTable(std::string& header, std::size_t at, std::size_t offset, std::size_t count,
              std::size_t entryBytes) {
    PutLe(header, at, offset, 4);
    PutLe(header, at + 4, count, 4);
    PutLe(header, at + 8, entryBytes, 4);
}

void PutDigest(std::string& bytes, std::size_t at, const Digest& digest) {
    std::memcpy(bytes.data() + at, digest.data(), digest.size());
}

// The pointer is good only while the string is neither changed nor destroyed, so it is used at
// once, within the hashing call.
const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string SerializeLpGeometry(const LpGeometry& geometry) {
    std::string block(kGeometryBytes, '\0');
    PutLe(block, 0, kGeometryMagic, 4);
    PutLe(block, 4, kGeometryStructBytes, 4);
    PutLe(block, 40, geometry.MetadataMaxSize, 4);
    PutLe(block, 44, geometry.SlotCount, 4);
    PutLe(block, 48, geometry.LogicalBlockSize, 4);
    // The hash is taken while the checksum field is still zero and after every other field is set.
    // It covers only the first kGeometryStructBytes; the zero padding after them is left out.
    PutDigest(block, kGeometryChecksumAt, Sha256(Bytes(block), kGeometryStructBytes));
    return block;
}

// Builds the tables before the header, because the header carries their total size, their hash and
// the offset of each table.
std::string SerializeLpMetadata(const LpMetadata& metadata) {
    std::size_t extentCount = 0;
    for (const LpPartition& partition : metadata.Partitions)
        extentCount += partition.Extents.size();

    std::string partitions(metadata.Partitions.size() * kPartitionEntryBytes, '\0');
    std::string extents(extentCount * kExtentEntryBytes, '\0');
    // Runs on across partitions and is never reset: it is both the next free entry in the shared
    // extent table and the first index of the partition being written. With partitions of 2 and 3
    // extents, the first records index 0 and count 2, the second index 2 and count 3. A partition
    // without extents records the current index and count 0.
    std::size_t extent = 0;
    for (std::size_t i = 0; i < metadata.Partitions.size(); ++i) {
        const LpPartition& partition = metadata.Partitions[i];
        const std::size_t at = i * kPartitionEntryBytes;
        PutName(partitions, at, partition.Name);
        PutLe(partitions, at + 36, partition.Attributes, 4);
        PutLe(partitions, at + 40, extent, 4);
        PutLe(partitions, at + 44, partition.Extents.size(), 4);
        PutLe(partitions, at + 48, partition.Group, 4);
        for (const LpExtent& piece : partition.Extents) {
            const std::size_t e = extent++ * kExtentEntryBytes;
            const bool linear = piece.Type == LpExtent::Kind::Linear;
            PutLe(extents, e, piece.Sectors, 8);
            PutLe(extents, e + 8, linear ? kTargetLinear : kTargetZero, 4);
            // A zero extent has no place on a device, so whatever the struct holds in DeviceSector
            // and Device is written as 0.
            PutLe(extents, e + 12, linear ? piece.DeviceSector : 0, 8);
            PutLe(extents, e + 20, linear ? piece.Device : 0, 4);
        }
    }
    std::string groups(metadata.Groups.size() * kGroupEntryBytes, '\0');
    for (std::size_t i = 0; i < metadata.Groups.size(); ++i) {
        const std::size_t at = i * kGroupEntryBytes;
        PutName(groups, at, metadata.Groups[i].Name);
        PutLe(groups, at + 36, metadata.Groups[i].Flags, 4);
        PutLe(groups, at + 40, metadata.Groups[i].MaximumSize, 8);
    }
    std::string devices(metadata.BlockDevices.size() * kBlockDeviceEntryBytes, '\0');
    for (std::size_t i = 0; i < metadata.BlockDevices.size(); ++i) {
        const LpBlockDevice& device = metadata.BlockDevices[i];
        const std::size_t at = i * kBlockDeviceEntryBytes;
        PutLe(devices, at, device.FirstLogicalSector, 8);
        PutLe(devices, at + 8, device.Alignment, 4);
        PutLe(devices, at + 12, device.AlignmentOffset, 4);
        PutLe(devices, at + 16, device.Size, 8);
        PutName(devices, at + 24, device.PartitionName);
        PutLe(devices, at + 60, device.Flags, 4);
    }
    // The order here must match the order in which offset is advanced below, or the descriptors
    // would point into the wrong tables.
    const std::string tables = partitions + extents + groups + devices;

    const bool expanded = metadata.MinorVersion >= kMinorVersionForExpandedHeader;
    std::string header(expanded ? kHeaderBytesV2 : kHeaderBytesV0, '\0');
    PutLe(header, 0, kHeaderMagic, 4);
    PutLe(header, 4, metadata.MajorVersion, 2);
    PutLe(header, 6, metadata.MinorVersion, 2);
    // The header records its own length, which depends on the minor version.
    PutLe(header, 8, header.size(), 4);
    PutLe(header, kTablesSizeAt, tables.size(), 4);
    PutDigest(header, kTablesChecksumAt, Sha256(Bytes(tables), tables.size()));
    std::size_t offset = 0;
    PutTable(header, kPartitionsDescriptorAt, offset, metadata.Partitions.size(),
             kPartitionEntryBytes);
    offset += partitions.size();
    PutTable(header, kExtentsDescriptorAt, offset, extentCount, kExtentEntryBytes);
    offset += extents.size();
    PutTable(header, kGroupsDescriptorAt, offset, metadata.Groups.size(), kGroupEntryBytes);
    offset += groups.size();
    PutTable(header, kBlockDevicesDescriptorAt, offset, metadata.BlockDevices.size(),
             kBlockDeviceEntryBytes);
    // The shorter header has no such field, so for earlier minor versions HeaderFlags is dropped.
    if (expanded) PutLe(header, kHeaderFlagsAt, metadata.HeaderFlags, 4);
    // Must stay the last write to the header: the hash covers the whole of it, the tables' hash
    // included, with its own field still zero.
    PutDigest(header, kHeaderChecksumAt, Sha256(Bytes(header), header.size()));
    return header + tables;
}

}  // namespace tolvin::block
