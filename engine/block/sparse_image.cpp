/*
 * Unpacks a sparse image into a plain one in a single forward pass. Once the file header is
 * checked, the output gets its full length, and the chunks then either write data at the current
 * block position or move it past a hole. That position must end exactly on the block count the
 * header gives. Headers may be longer than the fields read here, and the surplus is skipped. A
 * failure after the output is created leaves the partial image at its path.
 */
#include "engine/block/sparse_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/block/fd_io.h"
#include "engine/stop_signal.h"

namespace tolvin::block {

namespace {

constexpr std::uint32_t kSparseMagic = 0xED26FF3A;
constexpr std::uint16_t kChunkRaw = 0xCAC1;
constexpr std::uint16_t kChunkFill = 0xCAC2;
constexpr std::uint16_t kChunkDontCare = 0xCAC3;
constexpr std::uint16_t kChunkCrc = 0xCAC4;
constexpr size_t kFileHeaderBytes = 28;
constexpr size_t kChunkHeaderBytes = 12;
// Android writes 4096-byte blocks; anything far larger is a damaged header, not a buffer to
// allocate.
constexpr std::uint32_t kMaxBlockBytes = 1024 * 1024;

std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// An early end of file and a read error both give false, and the callers report either as
// DataShort.
bool ReadAll(int fd, void* buffer, size_t size) {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::read(fd, at, size);
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Skip(int fd, std::uint64_t bytes) {
    return ::lseek(fd, static_cast<off_t>(bytes), SEEK_CUR) >= 0;
}

}  // namespace

ImageStatus ExpandSparseImage(const std::string& sparsePath, const std::string& imagePath,
                              StopSignal* stop) {
    UniqueFd in(::open(sparsePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.Get() < 0) return ImageStatus::CannotOpen;
    unsigned char header[kFileHeaderBytes];
    if (!ReadAll(in.Get(), header, sizeof header)) return ImageStatus::DataShort;
    const std::uint16_t fileHeaderBytes = Le16(header + 8);
    const std::uint16_t chunkHeaderBytes = Le16(header + 10);
    const std::uint32_t blockBytes = Le32(header + 12);
    const std::uint32_t totalBlocks = Le32(header + 16);
    const std::uint32_t totalChunks = Le32(header + 20);
    // The minimum header sizes keep the subtractions passed to Skip from going below zero. A block
    // size that is a multiple of 4 lets the four-byte fill value repeat without being cut.
    if (Le32(header) != kSparseMagic || Le16(header + 4) != 1 ||
        fileHeaderBytes < kFileHeaderBytes || chunkHeaderBytes < kChunkHeaderBytes ||
        blockBytes == 0 || blockBytes % 4 != 0 || blockBytes > kMaxBlockBytes) {
        return ImageStatus::DataDamaged;
    }
    if (!Skip(in.Get(), fileHeaderBytes - kFileHeaderBytes)) return ImageStatus::ReadFailed;

    ::unlink(imagePath.c_str());
    // O_EXCL makes the open fail if something has appeared at the path since the unlink.
    UniqueFd out(
        ::open(imagePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.Get() < 0) return ImageStatus::CannotOpen;
    // Widened before multiplying because the product can pass 32 bits: 1,048,576 blocks of 4096
    // bytes make 4,294,967,296.
    const std::uint64_t imageBytes = std::uint64_t{totalBlocks} * blockBytes;
    // Setting the length first means that blocks no chunk writes read as zeros and still count
    // towards the image size.
    if (::ftruncate(out.Get(), static_cast<off_t>(imageBytes)) != 0)
        return ImageStatus::WriteFailed;

    std::vector<char> buffer(1 << 20);  // data moves in pieces of this size, whatever the blocks
    std::uint64_t block = 0;
    for (std::uint32_t chunk = 0; chunk < totalChunks; ++chunk) {
        if (stop && stop->StopRequested()) return ImageStatus::Stopped;
        unsigned char chunkHeader[kChunkHeaderBytes];
        if (!ReadAll(in.Get(), chunkHeader, sizeof chunkHeader)) return ImageStatus::DataShort;
        if (!Skip(in.Get(), chunkHeaderBytes - kChunkHeaderBytes)) return ImageStatus::ReadFailed;
        const std::uint16_t type = Le16(chunkHeader);
        const std::uint64_t blocks = Le32(chunkHeader + 4);
        // The chunk's size field counts its own header, so a smaller value would wrap the unsigned
        // subtraction below. With 12-byte headers, two raw blocks of 4096 bytes give 8204, which
        // leaves 8192 bytes of data.
        if (Le32(chunkHeader + 8) < chunkHeaderBytes) return ImageStatus::DataDamaged;
        const std::uint64_t dataBytes = Le32(chunkHeader + 8) - std::uint64_t{chunkHeaderBytes};
        const bool writes = type == kChunkRaw || type == kChunkFill || type == kChunkDontCare;
        // The sum is 64-bit and cannot wrap. Testing it before any write keeps a chunk from
        // growing the image past the length set above.
        if (writes && block + blocks > totalBlocks) return ImageStatus::ImageTooLarge;
        const std::uint64_t offset = block * blockBytes;
        switch (type) {
            case kChunkRaw: {
                if (dataBytes != blocks * blockBytes) return ImageStatus::DataDamaged;
                std::uint64_t left = dataBytes;
                std::uint64_t at = offset;
                while (left > 0) {
                    const size_t piece =
                        static_cast<size_t>(std::min<std::uint64_t>(left, buffer.size()));
                    if (!ReadAll(in.Get(), buffer.data(), piece)) return ImageStatus::DataShort;
                    if (!WriteAllAt(out.Get(), buffer.data(), piece, at))
                        return ImageStatus::WriteFailed;
                    left -= piece;
                    at += piece;
                }
                break;
            }
            case kChunkFill: {
                if (dataBytes != 4) return ImageStatus::DataDamaged;
                unsigned char fill[4];
                if (!ReadAll(in.Get(), fill, sizeof fill)) return ImageStatus::DataShort;
                // Zeros are what the holes of the new file read as already.
                if (Le32(fill) == 0) break;
                // The buffer size and the block size are both multiples of 4, so each piece starts
                // at the beginning of the fill value. For example, 300 blocks of 4096 bytes are
                // 1,228,800 bytes, written as 1,048,576 and then 180,224.
                for (size_t i = 0; i < buffer.size(); i += 4) std::memcpy(&buffer[i], fill, 4);
                std::uint64_t left = blocks * blockBytes;
                std::uint64_t at = offset;
                while (left > 0) {
                    const size_t piece =
                        static_cast<size_t>(std::min<std::uint64_t>(left, buffer.size()));
                    if (!WriteAllAt(out.Get(), buffer.data(), piece, at))
                        return ImageStatus::WriteFailed;
                    left -= piece;
                    at += piece;
                }
                break;
            }
            case kChunkDontCare:
                if (dataBytes != 0) return ImageStatus::DataDamaged;
                break;
            case kChunkCrc:
                // A checksum chunk covers no output blocks, so the position stays put; its data is
                // passed over, not compared.
                if (!Skip(in.Get(), dataBytes)) return ImageStatus::ReadFailed;
                break;
            default:
                return ImageStatus::DataDamaged;
        }
        if (writes) block += blocks;
    }
    // Holes need a chunk too, so a lower count means that part of the image was never described.
    if (block != totalBlocks) return ImageStatus::DataShort;
    // Closed by hand because close can still report a failed write, which the destructor would
    // ignore.
    return out.Close() ? ImageStatus::Ok : ImageStatus::WriteFailed;
}

}  // namespace tolvin::block
