/*
 * Turns raw bytes into numbers and back, and hashes byte ranges with nettle. The functions keep no
 * state and check no bounds: callers make sure the bytes are there.
 */
#pragma once

// Little-endian fields and SHA-256 digests of the logical partition metadata, shared by its
// reader and its writer.

#include <nettle/sha2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvin::block::lp {

using Digest = std::array<unsigned char, 32>;

// Starts at the last byte, the most significant, and shifts it up: 34 12 gives 0x12, then 0x1234.
inline std::uint64_t GetLe(const unsigned char* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
    return value;
}
inline std::uint16_t Get16(const unsigned char* at) {
    return static_cast<std::uint16_t>(GetLe(at, 2));
}
inline std::uint32_t Get32(const unsigned char* at) {
    return static_cast<std::uint32_t>(GetLe(at, 4));
}
inline std::uint64_t Get64(const unsigned char* at) {
    return GetLe(at, 8);
}

// Overwrites bytes in place, so the string must already reach at + width.
inline void PutLe(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xff);
    }
}

inline Digest Sha256(const unsigned char* data, std::size_t size) {
    sha256_ctx context{};
    sha256_init(&context);
    sha256_update(&context, size, data);
    Digest digest{};
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

// The digest of bytes[0, size) as if the 32 bytes at checksumAt were zero.
inline Digest Sha256Without(const unsigned char* data, std::size_t size, std::size_t checksumAt) {
    // Hashes three stretches: before the checksum, 32 zeros for it, and the rest. The size must be
    // at least checksumAt + 32, or the last length wraps around.
    sha256_ctx context{};
    sha256_init(&context);
    const unsigned char zeros[32] = {};
    sha256_update(&context, checksumAt, data);
    sha256_update(&context, sizeof zeros, zeros);
    sha256_update(&context, size - checksumAt - sizeof zeros, data + checksumAt + sizeof zeros);
    Digest digest{};
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

}  // namespace tolvin::block::lp
