#pragma once

#include <cstdint>

// EROFS's on-disk numbers, as its public format definition (erofs_fs.h) gives them: what the
// reader needs and what tells a writer's output from its source.
namespace tolvin::block::erofs {

inline constexpr std::uint32_t kMagic = 0xE0F5E1E2;
inline constexpr std::uint64_t kSuperOffset = 1024;
inline constexpr std::uint64_t kSuperBytes = 128;  // without extension slots
inline constexpr std::uint64_t kExtSlotBytes = 16;    // one superblock extension slot
inline constexpr std::uint64_t kInodeSlotBytes = 32;  // inode numbers count these

// Superblock fields, by their offset in it.
inline constexpr std::uint64_t kSbChecksum = 4;
inline constexpr std::uint64_t kSbFeatureCompat = 8;
inline constexpr std::uint64_t kSbBlockBits = 12;
inline constexpr std::uint64_t kSbExtSlots = 13;
inline constexpr std::uint64_t kSbRootNid = 14;
inline constexpr std::uint64_t kSbInodes = 16;
inline constexpr std::uint64_t kSbBuildTime = 24;
inline constexpr std::uint64_t kSbBuildTimeNsec = 32;
inline constexpr std::uint64_t kSbBlocks = 36;
inline constexpr std::uint64_t kSbMetaBlock = 40;
inline constexpr std::uint64_t kSbXattrBlock = 44;
inline constexpr std::uint64_t kSbUuid = 48;
inline constexpr std::uint64_t kSbVolumeName = 64;
inline constexpr std::uint64_t kSbFeatureIncompat = 80;
inline constexpr std::uint64_t kSbComprAlgs = 84;  // or the LZ4 window without COMPR_CFGS
inline constexpr std::uint64_t kSbExtraDevices = 86;
inline constexpr std::uint64_t kSbPackedNid = 96;

inline constexpr std::uint32_t kCompatSbChecksum = 0x1;
inline constexpr std::uint32_t kCompatMtime = 0x2;
inline constexpr std::uint32_t kCompatXattrFilter = 0x4;

inline constexpr std::uint32_t kIncompatZeroPadding = 0x1;
inline constexpr std::uint32_t kIncompatComprCfgs = 0x2;  // also big physical clusters
inline constexpr std::uint32_t kIncompatChunkedFile = 0x4;
inline constexpr std::uint32_t kIncompatDeviceTable = 0x8;
inline constexpr std::uint32_t kIncompatZtailPacking = 0x10;
inline constexpr std::uint32_t kIncompatFragments = 0x20;  // also deduplication
inline constexpr std::uint32_t kIncompatXattrPrefixes = 0x40;
inline constexpr std::uint32_t kIncompat48Bit = 0x80;
inline constexpr std::uint32_t kIncompatMetabox = 0x100;

inline constexpr unsigned kAlgorithmLz4 = 0;
inline constexpr unsigned kAlgorithmLzma = 1;
inline constexpr unsigned kAlgorithmDeflate = 2;
inline constexpr unsigned kAlgorithmZstd = 3;

// Inode layouts (bits 1..3 of i_format); bit 0 is the extended form.
inline constexpr unsigned kLayoutFlatPlain = 0;
inline constexpr unsigned kLayoutCompressedFull = 1;
inline constexpr unsigned kLayoutFlatInline = 2;
inline constexpr unsigned kLayoutCompressedCompact = 3;
inline constexpr unsigned kLayoutChunkBased = 4;
inline constexpr unsigned kFormatNlinkOne = 0x10;  // compact non-folders of newer writers

inline constexpr std::uint64_t kCompactInodeBytes = 32;
inline constexpr std::uint64_t kExtendedInodeBytes = 64;
inline constexpr std::uint64_t kXattrHeaderBytes = 12;
inline constexpr std::uint64_t kXattrEntryBytes = 4;
inline constexpr std::uint64_t kDirentBytes = 12;
inline constexpr unsigned kXattrLongPrefix = 0x80;

}  // namespace tolvin::block::erofs
