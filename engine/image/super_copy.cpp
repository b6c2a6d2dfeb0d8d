/*
 * Copies a logical partition's bytes between two maps of where they lie, leaving out what is zero.
 * PartitionPieces turns a partition's extents into such a map; CopyMapped cuts two maps into
 * stretches that lie within one piece of each and hands them to a single RangeCopier. The copier
 * passes over holes by seeking, reads the rest in pieces of at most 1 MiB and gives them to
 * WriteNonZero. One running byte count spans all stretches and feeds the progress callback.
 */
#include "engine/image/super_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/image/lp_format.h"
#include "engine/os/fd_io.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

namespace {

// Data moves in pieces of this size; zero is judged page by page.
constexpr std::uint64_t kPieceBytes = 1 << 20;
constexpr std::size_t kPageBytes = 4096;

// Writes what is not zeros of data at offset.
bool WriteNonZero(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    std::size_t i = 0;
    while (i < size) {
        const std::size_t pageEnd = std::min(size, i + kPageBytes);
        const bool zero = IsAllZero(data + i, pageEnd - i);
        std::size_t j = pageEnd;
        // Neighbouring pages of the same kind are joined, so a run of data takes one write. Pages
        // are counted from the start of data and the last may be short: 10000 bytes are judged as
        // 4096, 4096 and 1808.
        while (j < size && IsAllZero(data + j, std::min(size, j + kPageBytes) - j) == zero) {
            j = std::min(size, j + kPageBytes);
        }
        if (!zero && !WriteAllAt(fd, data + i, j - i, offset + i)) return false;
        i = j;
    }
    return true;
}

// The next byte of data at or after at, found without reading; end when the rest is a hole.
std::uint64_t NextData(int fd, std::uint64_t at, std::uint64_t end) {
    const off_t found = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (found < 0) return errno == ENXIO ? end : at;  // no SEEK_DATA: read everything
    return std::min(end, static_cast<std::uint64_t>(found));
}

// Where the data found at at ends: the next hole, or end.
std::uint64_t NextHole(int fd, std::uint64_t at, std::uint64_t end) {
    const off_t found = ::lseek(fd, static_cast<off_t>(at), SEEK_HOLE);
    // Answering end when the seek fails or finds nothing past at keeps dataEnd above at in Copy,
    // so its loop moves on; a hole missed this way is merely read as zeros.
    if (found < 0 || static_cast<std::uint64_t>(found) <= at) return end;
    return std::min(end, static_cast<std::uint64_t>(found));
}

// One copier serves a whole job, so done_ runs on from one Copy to the next. It holds only a
// reference to onBytes, which must outlive it.
class RangeCopier {
public:
    RangeCopier(StopSignal* stop, const std::function<void(std::uint64_t)>& onBytes)
        : stop_(stop), onBytes_(onBytes), buffer_(static_cast<std::size_t>(kPieceBytes), '\0') {}

    // bytes of from at fromOffset to to at toOffset.
    ImageStatus Copy(int from, std::uint64_t fromOffset, int to, std::uint64_t toOffset,
                     std::uint64_t bytes) {
        struct stat info {};
        if (::fstat(from, &info) != 0) return ImageStatus::ReadFailed;
        const auto length = static_cast<std::uint64_t>(info.st_size);
        // Compared by subtraction, so that a huge offset or length cannot wrap around and pass.
        if (fromOffset > length || bytes > length - fromOffset) return ImageStatus::DataShort;
        const std::uint64_t end = fromOffset + bytes;
        std::uint64_t at = fromOffset;
        while (at < end) {
            if (stop_ && stop_->StopRequested()) return ImageStatus::Stopped;
            const std::uint64_t data = NextData(from, at, end);
            // A hole counts as done although nothing is written for it.
            Advance(data - at);
            at = data;
            if (at == end) break;
            const std::uint64_t dataEnd = NextHole(from, at, end);
            while (at < dataEnd) {
                if (stop_ && stop_->StopRequested()) return ImageStatus::Stopped;
                const auto piece = static_cast<std::size_t>(std::min(dataEnd - at, kPieceBytes));
                if (!ReadAllAt(from, buffer_.data(), piece, at)) return ImageStatus::ReadFailed;
                if (!WriteNonZero(to, buffer_.data(), piece, toOffset + (at - fromOffset))) {
                    return WriteFailure(errno);
                }
                at += piece;
                Advance(piece);
            }
        }
        return ImageStatus::Ok;
    }

    void Advance(std::uint64_t bytes) {
        done_ += bytes;
        if (onBytes_) onBytes_(done_);
    }

private:
    StopSignal* stop_;
    const std::function<void(std::uint64_t)>& onBytes_;
    std::string buffer_;
    std::uint64_t done_ = 0;
};

}  // namespace

std::vector<MappedPiece> PartitionPieces(const LpPartition& partition, int deviceFd) {
    std::vector<MappedPiece> pieces;
    std::uint64_t logical = 0;
    for (const LpExtent& extent : partition.Extents) {
        MappedPiece piece;
        piece.Logical = logical;
        piece.Bytes = extent.Sectors * lp::kSectorBytes;
        if (extent.Type == LpExtent::Kind::Linear) {
            piece.Fd = deviceFd;
            piece.Offset = extent.DeviceSector * lp::kSectorBytes;
        }
        // Zero extents move the logical position too, though their piece keeps Fd at -1. With
        // 512-byte sectors, 8 linear sectors at 2048 and then 8 zero ones give [0, 4096) at offset
        // 1048576 and [4096, 8192) nowhere.
        logical += piece.Bytes;
        pieces.push_back(piece);
    }
    return pieces;
}

ImageStatus CopyMapped(const std::vector<MappedPiece>& from, const std::vector<MappedPiece>& to,
                       StopSignal* stop, const std::function<void(std::uint64_t)>& onBytes) {
    RangeCopier copier(stop, onBytes);
    std::size_t s = 0;
    for (const MappedPiece& target : to) {
        const std::uint64_t targetEnd = target.Logical + target.Bytes;
        while (s < from.size() && from[s].Logical + from[s].Bytes <= target.Logical) ++s;
        // s stays put here, since one source may reach into the next target: source [0, 100) with
        // targets [0, 60) and [60, 120) gives stretches of 60 and 40. Target bytes that no source
        // covers are neither written nor counted.
        for (std::size_t i = s; i < from.size() && from[i].Logical < targetEnd; ++i) {
            const MappedPiece& source = from[i];
            const std::uint64_t begin = std::max(source.Logical, target.Logical);
            const std::uint64_t end = std::min(source.Logical + source.Bytes, targetEnd);
            if (begin >= end) continue;
            if (source.Fd < 0 || target.Fd < 0) {
                copier.Advance(end - begin);
                continue;
            }
            if (const ImageStatus status =
                    copier.Copy(source.Fd, source.Offset + (begin - source.Logical), target.Fd,
                                target.Offset + (begin - target.Logical), end - begin);
                status != ImageStatus::Ok) {
                return status;
            }
        }
    }
    return ImageStatus::Ok;
}

}  // namespace tolvin::block
