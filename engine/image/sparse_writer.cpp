// The writing half of the Android sparse format: a plain image turned back into the chunks
// fastboot flashes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/image/sparse_format.h"
#include "engine/image/sparse_image.h"
#include "engine/os/fd_io.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

namespace {

using sparse::kChunkFill;
using sparse::kChunkHeaderBytes;
using sparse::kChunkRaw;
using sparse::kFileHeaderBytes;
constexpr std::uint32_t kSparseMagic = sparse::kMagic;
constexpr std::uint32_t kBlockBytes = 4096;
// Raw data goes out in chunks of at most this many blocks: a chunk's size is counted in 32 bits,
// and the data is held in memory until its chunk is written.
constexpr std::uint64_t kRawChunkBlocks = 1024;
constexpr std::uint64_t kBlocksPerRead = 256;

// Stores the low byte first whatever the host's byte order, as the format wants it: 0x1234 becomes
// 34 12.
void Put16(unsigned char* at, std::uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}
void Put32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The word a block repeats, if it is one word over and over.
bool RepeatedWord(const char* block, std::uint32_t& word) {
    // memcpy needs no alignment and keeps the image's byte order, so FlushFill can put the same
    // four bytes back. word means something only when the result is true.
    std::memcpy(&word, block, 4);
    for (std::size_t at = 4; at < kBlockBytes; at += 4) {
        if (std::memcmp(block + at, block, 4) != 0) return false;
    }
    return true;
}

// Turns blocks handed over in image order into chunks, joining neighbours of the same kind. At
// most one kind is pending at a time: DontCare, Fill and Raw each flush the other two before
// adding their own. A chunk carries a length but no position, so the order in which chunks reach
// the file is what puts the blocks back in place. The descriptor stays the caller's to close.
class SparseOutput {
public:
    explicit SparseOutput(int fd) : fd_(fd) {}

    bool DontCare(std::uint64_t blocks) {
        if (!FlushRaw() || !FlushFill()) return false;
        dontCareBlocks_ += blocks;
        return true;
    }
    bool Fill(std::uint32_t word, std::uint64_t blocks) {
        if (!FlushRaw() || !FlushDontCare()) return false;
        // A pending run grows only while its word stays the same: Fill(7, 2) and Fill(7, 3) leave
        // one run of 5, and a following Fill(9, 1) writes that run out first.
        if (fillBlocks_ > 0 && fillWord_ != word && !FlushFill()) return false;
        fillWord_ = word;
        fillBlocks_ += blocks;
        return true;
    }
    bool Raw(const char* data, std::uint64_t blocks) {
        if (!FlushFill() || !FlushDontCare()) return false;
        // Blocks are copied, so the caller may reuse its buffer at once. Checking after each block
        // keeps raw_ within 1024 blocks, or 4 MiB, however many come in one call.
        for (std::uint64_t i = 0; i < blocks; ++i) {
            raw_.insert(raw_.end(), data + i * kBlockBytes, data + (i + 1) * kBlockBytes);
            if (raw_.size() / kBlockBytes >= kRawChunkBlocks && !FlushRaw()) return false;
        }
        return true;
    }
    // Must be the last call. The file header goes out after the chunks because chunks_ is final
    // only now; at_ started behind its place at offset 0. totalBlocks has to equal the sum of the
    // blocks handed over. At most one of the three flushes has anything to write, so their order
    // does not matter.
    bool Finish(std::uint32_t totalBlocks) {
        if (!FlushRaw() || !FlushFill() || !FlushDontCare()) return false;
        unsigned char header[kFileHeaderBytes] = {};
        Put32(header, kSparseMagic);
        Put16(header + 4, 1);  // major version
        Put16(header + 6, 0);  // minor version
        Put16(header + 8, kFileHeaderBytes);
        Put16(header + 10, kChunkHeaderBytes);
        Put32(header + 12, kBlockBytes);
        Put32(header + 16, totalBlocks);
        // The bytes after the chunk count stay zero, which leaves the format's optional checksum
        // unset.
        Put32(header + 20, chunks_);
        return WriteAllAt(fd_, reinterpret_cast<const char*>(header), sizeof header, 0);
    }

private:
    bool Chunk(std::uint16_t type, std::uint64_t blocks, const char* data, std::size_t bytes) {
        unsigned char header[kChunkHeaderBytes] = {};
        Put16(header, type);
        Put32(header + 4, static_cast<std::uint32_t>(blocks));
        // The size counts the chunk's header as well as its data: with the format's 12-byte
        // header, a don't-care chunk says 12, a fill chunk 16 and a full raw chunk 4194316.
        Put32(header + 8, static_cast<std::uint32_t>(kChunkHeaderBytes + bytes));
        if (!WriteAllAt(fd_, reinterpret_cast<const char*>(header), sizeof header, at_)) {
            return false;
        }
        at_ += sizeof header;
        if (bytes > 0 && !WriteAllAt(fd_, data, bytes, at_)) return false;
        at_ += bytes;
        ++chunks_;
        return true;
    }
    bool FlushRaw() {
        if (raw_.empty()) return true;
        const bool written = Chunk(kChunkRaw, raw_.size() / kBlockBytes, raw_.data(), raw_.size());
        raw_.clear();
        return written;
    }
    bool FlushFill() {
        // A fill chunk counts its blocks in 32 bits too.
        while (fillBlocks_ > 0) {
            // Longer runs are split: 3000000000 blocks become one chunk of 2147483647 and one of
            // 852516353.
            const std::uint64_t blocks =
                std::min<std::uint64_t>(fillBlocks_, std::numeric_limits<std::uint32_t>::max() / 2);
            char word[4];
            std::memcpy(word, &fillWord_, 4);
            if (!Chunk(kChunkFill, blocks, word, sizeof word)) return false;
            fillBlocks_ -= blocks;
        }
        return true;
    }

    bool FlushDontCare() {
        while (dontCareBlocks_ > 0) {
            const std::uint64_t blocks = std::min<std::uint64_t>(
                dontCareBlocks_, std::numeric_limits<std::uint32_t>::max() / 2);
            if (!Chunk(sparse::kChunkDontCare, blocks, nullptr, 0)) return false;
            dontCareBlocks_ -= blocks;
        }
        return true;
    }

    int fd_;
    std::uint64_t dontCareBlocks_ = 0;
    std::uint64_t at_ = kFileHeaderBytes;
    std::uint32_t chunks_ = 0;
    std::vector<char> raw_;
    std::uint32_t fillWord_ = 0;
    std::uint64_t fillBlocks_ = 0;
};

// Where the next data lies at or after block, or the end when only holes follow.
std::uint64_t NextData(int fd, std::uint64_t block, std::uint64_t end) {
    const off_t found = ::lseek(fd, static_cast<off_t>(block * kBlockBytes), SEEK_DATA);
    if (found < 0) return errno == ENXIO ? end : block;  // no SEEK_DATA: read everything
    // Rounds down to the block that holds the first data byte: data at byte 10000 gives block 2,
    // which begins at 8192, so a block that is partly hole is still read whole.
    return std::min(end, static_cast<std::uint64_t>(found) / kBlockBytes);
}

// Whether blocks lie in a set of ranges, asked with blocks that only grow.
class RangeCursor {
public:
    // next_ never goes back, so the ranges must be sorted and must not overlap.
    explicit RangeCursor(const RangeSet& ranges) : ranges_(ranges.Normalized()) {}
    // How many blocks from block on lie in the set (0 when block does not).
    std::uint64_t Inside(std::uint64_t block, std::uint64_t most) {
        const auto& all = ranges_.Ranges();
        while (next_ < all.size() && all[next_].End <= block) ++next_;
        if (next_ == all.size() || all[next_].Begin > block) return 0;
        // With the range [10, 20), block 12 gives 8, or 3 when most is 3.
        return std::min(most, all[next_].End - block);
    }

    // How many blocks from block on lie before the set's next range (block itself outside it).
    std::uint64_t Before(std::uint64_t block, std::uint64_t most) {
        const auto& all = ranges_.Ranges();
        while (next_ < all.size() && all[next_].End <= block) ++next_;
        if (next_ == all.size()) return most;
        return std::min(most, all[next_].Begin > block ? all[next_].Begin - block : 0);
    }

private:
    RangeSet ranges_;
    std::size_t next_ = 0;
};

// A run of zeros (holes or zero blocks): don't-care where the caller says nothing reads them,
// a zero fill elsewhere.
bool WriteZeros(SparseOutput& out, std::uint64_t begin, std::uint64_t end, RangeCursor& dontCare) {
    // With don't-care blocks [4, 6), the run from 0 to 10 becomes Fill of 4, DontCare of 2 and
    // Fill of 4.
    while (begin < end) {
        if (const std::uint64_t free = dontCare.Inside(begin, end - begin); free > 0) {
            if (!out.DontCare(free)) return false;
            begin += free;
            continue;
        }
        // At least one block, so that the loop moves on whatever Before answers.
        const std::uint64_t zeros = std::max<std::uint64_t>(1, dontCare.Before(begin, end - begin));
        if (!out.Fill(0, zeros)) return false;
        begin += zeros;
    }
    return true;
}

ImageStatus WriteBlocks(int in, SparseOutput& out, std::uint64_t totalBlocks, StopSignal* stop,
                        const RangeSet& freeBlocks) {
    // freeBlocks matter only for blocks that are zero: a free block with other content still goes
    // out as Fill or Raw, so none of the image's data is dropped.
    RangeCursor dontCare(freeBlocks);
    std::vector<char> buffer(kBlocksPerRead * kBlockBytes);
    std::uint64_t block = 0;
    while (block < totalBlocks) {
        if (stop && stop->StopRequested()) return ImageStatus::Stopped;
        const std::uint64_t data = NextData(in, block, totalBlocks);
        // A hole is passed on as zeros without being read. Going round the loop again asks the
        // stop signal and ends the work when the hole reached the end of the image.
        if (data > block) {
            if (!WriteZeros(out, block, data, dontCare)) return WriteFailure(errno);
            block = data;
            continue;
        }
        const std::uint64_t count = std::min(kBlocksPerRead, totalBlocks - block);
        if (!ReadAllAt(in, buffer.data(), static_cast<std::size_t>(count * kBlockBytes),
                       block * kBlockBytes)) {
            return ImageStatus::ReadFailed;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const char* at = buffer.data() + i * kBlockBytes;
            std::uint32_t word = 0;
            const bool repeated = RepeatedWord(at, word);
            const bool written = repeated && word == 0
                                     ? WriteZeros(out, block + i, block + i + 1, dontCare)
                                 : repeated ? out.Fill(word, 1)
                                            : out.Raw(at, 1);
            if (!written) return WriteFailure(errno);
        }
        block += count;
    }
    // Each block has gone out exactly once by now, so the chunks add up to totalBlocks. An image
    // of no blocks gives a header and no chunks.
    return out.Finish(static_cast<std::uint32_t>(totalBlocks)) ? ImageStatus::Ok
                                                                : WriteFailure(errno);
}

}  // namespace

ImageStatus WriteSparseImage(const std::string& imagePath, const std::string& sparsePath,
                             StopSignal* stop, const RangeSet& dontCare) {
    const UniqueFd in(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (in.Get() < 0 || ::fstat(in.Get(), &info) != 0) return ImageStatus::CannotOpen;
    const auto bytes = static_cast<std::uint64_t>(info.st_size);
    // The format counts whole blocks in 32 bits, so a size with a partial block is refused along
    // with one above 4294967295 blocks, before the output is created.
    if (bytes % kBlockBytes != 0 || bytes / kBlockBytes > std::numeric_limits<std::uint32_t>::max()) {
        return ImageStatus::ImageTooLarge;
    }
    // O_EXCL refuses a path that already exists, and the return right after leaves that file
    // alone: the unlink below is reached only for a file created here.
    UniqueFd out(
        ::open(sparsePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (out.Get() < 0) return WriteFailure(errno);
    SparseOutput sparse(out.Get());
    ImageStatus status = WriteBlocks(in.Get(), sparse, bytes / kBlockBytes, stop, dontCare);
    // Closing is checked because a write error may show up only then, and it must count before the
    // unlink is decided.
    if (status == ImageStatus::Ok && !out.Close()) status = ImageStatus::WriteFailed;
    if (status != ImageStatus::Ok) ::unlink(sparsePath.c_str());
    return status;
}

// Expands the sparse file into scratchPath and compares the result with the image, sizes first,
// then byte by byte. Don't-care blocks get no exception: they were zeros in the image and must
// read as zeros after the expansion.
ImageStatus CheckSparseImage(const std::string& sparsePath, const std::string& imagePath,
                             const std::string& scratchPath, StopSignal* stop) {
    ImageStatus status = ExpandSparseImage(sparsePath, scratchPath, stop);
    if (status != ImageStatus::Ok) return status;
    const UniqueFd expanded(::open(scratchPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    const UniqueFd image(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat a {}, b {};
    if (expanded.Get() < 0 || image.Get() < 0 || ::fstat(expanded.Get(), &a) != 0 ||
        ::fstat(image.Get(), &b) != 0) {
        status = ImageStatus::CannotOpen;
    } else if (a.st_size != b.st_size) {
        status = ImageStatus::DataDamaged;
    } else {
        std::vector<char> left(kBlocksPerRead * kBlockBytes), right(left.size());
        const auto size = static_cast<std::uint64_t>(a.st_size);
        // The first status other than Ok ends the loop; two empty files never enter it and count
        // as equal.
        for (std::uint64_t at = 0; at < size && status == ImageStatus::Ok; at += left.size()) {
            if (stop && stop->StopRequested()) {
                status = ImageStatus::Stopped;
                break;
            }
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left.size(), size - at));
            if (!ReadAllAt(expanded.Get(), left.data(), piece, at) ||
                !ReadAllAt(image.Get(), right.data(), piece, at)) {
                status = ImageStatus::ReadFailed;
            } else if (std::memcmp(left.data(), right.data(), piece) != 0) {
                status = ImageStatus::DataDamaged;
            }
        }
    }
    ::unlink(scratchPath.c_str());
    return status;
}

}  // namespace tolvin::block
