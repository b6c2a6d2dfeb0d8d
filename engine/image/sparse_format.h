#pragma once

// The Android sparse image format as fastboot and libsparse define it: a 28-byte file header
// (magic, version 1.0, header sizes, block size, blocks, chunks, checksum), then chunks, each
// a 12-byte header (type, blocks it stands for, bytes it takes with its header) and its data.

#include <cstddef>
#include <cstdint>

namespace tolvin::block::sparse {

inline constexpr std::uint32_t kMagic = 0xED26FF3A;
inline constexpr std::uint16_t kChunkRaw = 0xCAC1;
inline constexpr std::uint16_t kChunkFill = 0xCAC2;
inline constexpr std::uint16_t kChunkDontCare = 0xCAC3;
inline constexpr std::uint16_t kChunkCrc = 0xCAC4;
inline constexpr std::size_t kFileHeaderBytes = 28;
inline constexpr std::size_t kChunkHeaderBytes = 12;

}  // namespace tolvin::block::sparse
