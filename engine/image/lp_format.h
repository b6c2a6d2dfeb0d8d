#pragma once

// The numbers of Android's logical partition metadata, the table at the head of a super image
// that says where each dynamic partition's bytes lie. All fields are little-endian.
//
// Layout of the super device: 4096 reserved bytes, the geometry (4096 bytes), its backup copy
// (4096 bytes), then one primary copy of the metadata per slot (metadata_max_size bytes each),
// then the backup copy of each slot, then the partitions' data from the first logical sector.

#include <cstddef>
#include <cstdint>

namespace tolvin::block::lp {

inline constexpr std::uint32_t kGeometryMagic = 0x616c4467;
inline constexpr std::uint32_t kHeaderMagic = 0x414C5030;
inline constexpr std::uint64_t kSectorBytes = 512;
inline constexpr std::uint64_t kReservedBytes = 4096;
inline constexpr std::uint64_t kGeometryBytes = 4096;
inline constexpr std::uint64_t kPrimaryGeometryOffset = kReservedBytes;
inline constexpr std::uint64_t kBackupGeometryOffset = kReservedBytes + kGeometryBytes;
inline constexpr std::uint64_t kFirstMetadataOffset = kReservedBytes + 2 * kGeometryBytes;

// The geometry: magic, struct size, SHA-256 of the struct (taken with this field zero),
// metadata_max_size, metadata_slot_count, logical_block_size.
inline constexpr std::size_t kGeometryStructBytes = 52;
inline constexpr std::size_t kGeometryChecksumAt = 8;

// The header: magic, major and minor version, header size, SHA-256 of the header (taken with
// this field zero), tables size, SHA-256 of the tables, then four table descriptors (offset
// from the end of the header, entry count, entry size): partitions, extents, groups, block
// devices. Minor version 2 adds flags and reserved bytes up to 256.
inline constexpr std::uint16_t kMajorVersion = 10;
inline constexpr std::uint16_t kMaxMinorVersion = 2;
inline constexpr std::uint16_t kMinorVersionForUpdatedAttribute = 1;
inline constexpr std::uint16_t kMinorVersionForExpandedHeader = 2;
inline constexpr std::size_t kHeaderBytesV0 = 128;
inline constexpr std::size_t kHeaderBytesV2 = 256;
inline constexpr std::size_t kHeaderChecksumAt = 12;
inline constexpr std::size_t kTablesSizeAt = 44;
inline constexpr std::size_t kTablesChecksumAt = 48;
inline constexpr std::size_t kPartitionsDescriptorAt = 80;
inline constexpr std::size_t kExtentsDescriptorAt = 92;
inline constexpr std::size_t kGroupsDescriptorAt = 104;
inline constexpr std::size_t kBlockDevicesDescriptorAt = 116;
inline constexpr std::size_t kHeaderFlagsAt = 128;

inline constexpr std::size_t kNameBytes = 36;
// Partition: name, attributes, first extent index, extent count, group index.
inline constexpr std::size_t kPartitionEntryBytes = 52;
// Extent: sectors, target type, target data (the device's sector), target source (device).
inline constexpr std::size_t kExtentEntryBytes = 24;
// Group: name, flags, maximum size in bytes (0: no limit).
inline constexpr std::size_t kGroupEntryBytes = 48;
// Block device: first logical sector, alignment, alignment offset, size, partition name,
// flags.
inline constexpr std::size_t kBlockDeviceEntryBytes = 64;

inline constexpr std::uint32_t kTargetLinear = 0;
inline constexpr std::uint32_t kTargetZero = 1;

inline constexpr std::uint32_t kAttributeReadonly = 1u << 0;
inline constexpr std::uint32_t kAttributeSlotSuffixed = 1u << 1;
inline constexpr std::uint32_t kAttributeUpdated = 1u << 2;
inline constexpr std::uint32_t kAttributeDisabled = 1u << 3;
inline constexpr std::uint32_t kAttributesV0 = kAttributeReadonly | kAttributeSlotSuffixed;
inline constexpr std::uint32_t kAttributesV1 =
    kAttributesV0 | kAttributeUpdated | kAttributeDisabled;

inline constexpr std::uint32_t kHeaderFlagVirtualAb = 0x1;
inline constexpr std::uint32_t kHeaderFlagOverlaysActive = 0x2;
inline constexpr std::uint32_t kGroupSlotSuffixed = 1u << 0;
inline constexpr std::uint32_t kBlockDeviceSlotSuffixed = 1u << 0;

}  // namespace tolvin::block::lp
