#include "engine/image/sparse_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/image/sparse_format.h"
#include "engine/os/fd_io.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

namespace {

using sparse::kChunkCrc;
using sparse::kChunkDontCare;
using sparse::kChunkFill;
using sparse::kChunkHeaderBytes;
using sparse::kChunkRaw;
using sparse::kFileHeaderBytes;
constexpr std::uint32_t kSparseMagic = sparse::kMagic;
// Android writes 4096-byte blocks; anything far larger is a damaged header, not a buffer to
// allocate.
constexpr std::uint32_t kMaxBlockBytes = 1024 * 1024;
// Data moves in pieces of this size, whatever the blocks.
constexpr size_t kPieceBytes = 1 << 20;

std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

bool ReadAll(int fd, void* buffer, size_t size) {
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::read(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

struct Header {
    std::uint16_t ChunkHeaderBytes = 0;
    std::uint32_t BlockBytes = 0;
    std::uint32_t TotalBlocks = 0;
    std::uint32_t TotalChunks = 0;
};

struct Chunk {
    std::uint16_t Type = 0;
    std::uint64_t Blocks = 0;
    std::uint64_t DataBytes = 0;  // what follows the chunk's header
    std::uint64_t Bytes = 0;      // Blocks * BlockBytes: what the chunk stands for in the image
    std::uint32_t Fill = 0;       // fill chunks only
};

// Reads the input front to back; knows its length, so data said to lie past the end is found
// short without reading it.
class Input {
public:
    explicit Input(int fd) : fd_(fd) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size > 0) size_ = static_cast<off_t>(info.st_size);
    }
    bool Read(void* buffer, size_t size) {
        if (!ReadAll(fd_, buffer, size)) return false;
        at_ += static_cast<off_t>(size);
        return true;
    }
    // Passes over bytes; false when they are not all there.
    bool Skip(std::uint64_t bytes) {
        if (at_ > size_ || bytes > static_cast<std::uint64_t>(size_ - at_)) return false;
        at_ += static_cast<off_t>(bytes);
        return ::lseek(fd_, at_, SEEK_SET) == at_;
    }
    off_t At() const { return at_; }
    bool Rewind(off_t to) {
        at_ = to;
        return ::lseek(fd_, at_, SEEK_SET) == at_;
    }
    int Fd() const { return fd_; }

private:
    int fd_;
    off_t size_ = 0;
    off_t at_ = 0;
};

// One chunk's header, checked against the file's: DataShort when the file ends first.
ImageStatus ReadChunk(Input& in, const Header& header, Chunk& chunk) {
    unsigned char bytes[kChunkHeaderBytes];
    if (!in.Read(bytes, sizeof bytes)) return ImageStatus::DataShort;
    if (!in.Skip(header.ChunkHeaderBytes - kChunkHeaderBytes)) return ImageStatus::DataShort;
    chunk.Type = Le16(bytes);
    chunk.Blocks = Le32(bytes + 4);
    const std::uint32_t totalBytes = Le32(bytes + 8);
    if (totalBytes < header.ChunkHeaderBytes) return ImageStatus::DataDamaged;
    chunk.DataBytes = totalBytes - std::uint64_t{header.ChunkHeaderBytes};
    // Below 2^32 blocks of at most 1 MiB each: this cannot wrap, checked all the same.
    const auto bytesInImage = CheckedMul(chunk.Blocks, header.BlockBytes);
    if (!bytesInImage) return ImageStatus::OutOfBounds;
    chunk.Bytes = *bytesInImage;
    switch (chunk.Type) {
        case kChunkRaw:
            if (chunk.DataBytes != chunk.Bytes) return ImageStatus::DataDamaged;
            break;
        case kChunkFill: {
            if (chunk.DataBytes != 4) return ImageStatus::DataDamaged;
            unsigned char fill[4];
            if (!in.Read(fill, sizeof fill)) return ImageStatus::DataShort;
            chunk.Fill = Le32(fill);
            break;
        }
        case kChunkDontCare:
            if (chunk.DataBytes != 0) return ImageStatus::DataDamaged;
            break;
        case kChunkCrc:
            if (!in.Skip(chunk.DataBytes)) return ImageStatus::DataShort;
            break;
        default:
            return ImageStatus::DataDamaged;
    }
    return ImageStatus::Ok;
}

bool Writes(const Chunk& chunk) {
    return chunk.Type == kChunkRaw || chunk.Type == kChunkFill || chunk.Type == kChunkDontCare;
}

// The room the image's data takes on disk, read from the chunks' headers alone: raw data and
// fills other than zero. Everything in the chunks is checked on the way.
ImageStatus MeasureChunks(Input& in, const Header& header, StopSignal* stop,
                          std::uint64_t& dataBytes, std::vector<BlockRange>* dontCare) {
    std::uint64_t block = 0;
    dataBytes = 0;
    for (std::uint32_t i = 0; i < header.TotalChunks; ++i) {
        if (stop && stop->StopRequested()) return ImageStatus::Stopped;
        Chunk chunk;
        if (const ImageStatus status = ReadChunk(in, header, chunk); status != ImageStatus::Ok) {
            return status;
        }
        if (chunk.Type == kChunkRaw && !in.Skip(chunk.DataBytes)) return ImageStatus::DataShort;
        if (!Writes(chunk)) continue;
        if (dontCare && chunk.Type == kChunkDontCare && chunk.Blocks > 0) {
            dontCare->push_back({block, block + chunk.Blocks});
        }
        block += chunk.Blocks;  // at most TotalBlocks before, below 2^32 more: no wrap
        if (block > header.TotalBlocks) return ImageStatus::ImageTooLarge;
        if (chunk.Type == kChunkRaw || (chunk.Type == kChunkFill && chunk.Fill != 0)) {
            dataBytes += chunk.Bytes;  // within the image's length, itself within the cap
        }
    }
    return block == header.TotalBlocks ? ImageStatus::Ok : ImageStatus::DataShort;
}

// Writes what is not zeros of data at offset, where the new file reads as zeros already.
bool WriteNonZero(int fd, const char* data, size_t size, std::uint64_t offset) {
    constexpr size_t kPage = 4096;
    size_t i = 0;
    while (i < size) {
        const size_t pageEnd = std::min(size, i + kPage);
        const bool zero = IsAllZero(data + i, pageEnd - i);
        size_t j = pageEnd;
        while (j < size && IsAllZero(data + j, std::min(size, j + kPage) - j) == zero) {
            j = std::min(size, j + kPage);
        }
        if (!zero && !WriteAllAt(fd, data + i, j - i, offset + i)) return false;
        i = j;
    }
    return true;
}

ImageStatus WriteChunks(Input& in, int out, const Header& header, StopSignal* stop) {
    std::vector<char> buffer(kPieceBytes);
    std::uint64_t offset = 0;
    for (std::uint32_t i = 0; i < header.TotalChunks; ++i) {
        if (stop && stop->StopRequested()) return ImageStatus::Stopped;
        Chunk chunk;
        if (const ImageStatus status = ReadChunk(in, header, chunk); status != ImageStatus::Ok) {
            return status;
        }
        if (chunk.Type == kChunkRaw) {
            for (std::uint64_t done = 0; done < chunk.Bytes;) {
                if (stop && stop->StopRequested()) return ImageStatus::Stopped;
                const auto piece =
                    static_cast<size_t>(std::min<std::uint64_t>(chunk.Bytes - done, kPieceBytes));
                if (!in.Read(buffer.data(), piece)) return ImageStatus::DataShort;
                if (!WriteNonZero(out, buffer.data(), piece, offset + done)) {
                    return WriteFailure(errno);
                }
                done += piece;
            }
        } else if (chunk.Type == kChunkFill && chunk.Fill != 0) {
            // Zero fills are what the holes of the new file read as already.
            unsigned char word[4];
            for (int b = 0; b < 4; ++b) word[b] = static_cast<unsigned char>(chunk.Fill >> 8 * b);
            for (size_t at = 0; at < buffer.size(); at += 4) std::memcpy(&buffer[at], word, 4);
            for (std::uint64_t done = 0; done < chunk.Bytes;) {
                if (stop && stop->StopRequested()) return ImageStatus::Stopped;
                const auto piece =
                    static_cast<size_t>(std::min<std::uint64_t>(chunk.Bytes - done, kPieceBytes));
                if (!WriteAllAt(out, buffer.data(), piece, offset + done)) {
                    return WriteFailure(errno);
                }
                done += piece;
            }
        }
        if (Writes(chunk)) offset += chunk.Bytes;
    }
    return ImageStatus::Ok;
}

}  // namespace

ImageStatus ExpandSparseImage(const std::string& sparsePath, const std::string& imagePath,
                              StopSignal* stop, const PartitionBound& bound, RangeSet* dontCare) {
    UniqueFd file(::open(sparsePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.Get() < 0) return ImageStatus::CannotOpen;
    Input in(file.Get());
    unsigned char bytes[kFileHeaderBytes];
    if (!in.Read(bytes, sizeof bytes)) return ImageStatus::DataShort;
    const std::uint16_t fileHeaderBytes = Le16(bytes + 8);
    Header header;
    header.ChunkHeaderBytes = Le16(bytes + 10);
    header.BlockBytes = Le32(bytes + 12);
    header.TotalBlocks = Le32(bytes + 16);
    header.TotalChunks = Le32(bytes + 20);
    if (Le32(bytes) != kSparseMagic || Le16(bytes + 4) != 1 || fileHeaderBytes < kFileHeaderBytes ||
        header.ChunkHeaderBytes < kChunkHeaderBytes || header.BlockBytes == 0 ||
        header.BlockBytes % 4 != 0 || header.BlockBytes > kMaxBlockBytes) {
        return ImageStatus::DataDamaged;
    }
    if (!in.Skip(fileHeaderBytes - kFileHeaderBytes)) return ImageStatus::DataShort;

    // The image's length is the header's word: a few bytes can claim terabytes.
    const auto imageBytes = CheckedMul(header.TotalBlocks, header.BlockBytes);
    const auto maxBytes = CheckedMul(std::min(bound.MaxBlocks, kMaxImageBlocks), kBlockSize);
    if (!imageBytes || !maxBytes || *imageBytes > *maxBytes) return ImageStatus::OutOfBounds;
    const off_t firstChunk = in.At();
    std::uint64_t dataBytes = 0;
    std::vector<BlockRange> dontCareRanges;
    if (const ImageStatus status = MeasureChunks(in, header, stop, dataBytes, &dontCareRanges);
        status != ImageStatus::Ok) {
        return status;
    }
    // Counted in the image's own blocks, which only the usual size shares with the callers.
    if (dontCare) {
        *dontCare = header.BlockBytes == kBlockSize ? RangeSet(std::move(dontCareRanges))
                                                    : RangeSet();
    }
    if (dataBytes > bound.RoomBytes) return ImageStatus::DiskFull;
    if (!in.Rewind(firstChunk)) return ImageStatus::ReadFailed;

    ::unlink(imagePath.c_str());
    UniqueFd out(
        ::open(imagePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.Get() < 0) return ImageStatus::CannotOpen;
    ImageStatus status = ImageStatus::Ok;
    if (::ftruncate(out.Get(), static_cast<off_t>(*imageBytes)) != 0) {
        status = WriteFailure(errno);
    } else {
        status = WriteChunks(in, out.Get(), header, stop);
    }
    if (status == ImageStatus::Ok && !out.Close()) status = WriteFailure(errno);
    if (status != ImageStatus::Ok) ::unlink(imagePath.c_str());
    return status;
}

}  // namespace tolvin::block
