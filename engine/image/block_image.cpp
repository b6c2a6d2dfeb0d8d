#include "engine/image/block_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

#include "engine/os/fd_io.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

namespace {

// Blocks handled in one piece of work: the unit between two looks at the stop signal.
constexpr std::uint64_t kChunkBlocks = 256;

bool StopWanted(StopSignal* stop) {
    return stop != nullptr && stop->StopRequested();
}

// -1, which every call given it refuses, for a block no file can reach: the callers keep
// their blocks within kMaxImageBlocks, so that is only ever a safety net.
off_t Offset(std::uint64_t block) {
    return FileOffset(block).value_or(-1);
}
// The same for WriteAllAt, which refuses it as too large.
std::uint64_t WriteOffset(std::uint64_t block) {
    return static_cast<std::uint64_t>(FileOffset(block).value_or(-1));
}

bool ReadAll(int fd, char* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // Past the end of the file reads as zeros, like a hole.
            std::memset(data, 0, size);
            return true;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// The blocks an unpack has put data in so far, as disjoint runs. The image starts as one
// hole, so any other block reads as zeros already: zeroing, erasing or writing zeros there
// needs no write at all, and a hostile list of zeros costs neither disk nor time.
class DataRuns {
public:
    void Add(std::uint64_t begin, std::uint64_t end) {
        auto it = runs_.upper_bound(begin);
        if (it != runs_.begin() && std::prev(it)->second >= begin) --it;
        while (it != runs_.end() && it->first <= end) {
            begin = std::min(begin, it->first);
            end = std::max(end, it->second);
            it = runs_.erase(it);
        }
        runs_.emplace(begin, end);
    }

    // Hands each part of [begin, end) that holds data to clear and forgets it; false when
    // clear fails.
    template <typename Clearing>
    bool Clear(std::uint64_t begin, std::uint64_t end, Clearing&& clear) {
        auto it = runs_.upper_bound(begin);
        if (it != runs_.begin() && std::prev(it)->second > begin) --it;
        while (it != runs_.end() && it->first < end) {
            const std::uint64_t runBegin = it->first;
            const std::uint64_t runEnd = it->second;
            if (!clear(std::max(begin, runBegin), std::min(end, runEnd))) return false;
            it = runs_.erase(it);
            if (runBegin < begin) runs_.emplace(runBegin, begin);
            if (runEnd > end) it = runs_.emplace(end, runEnd).first;
        }
        return true;
    }

private:
    std::map<std::uint64_t, std::uint64_t> runs_;  // begin -> end
};

// Makes [begin, end) read as zeros again: a hole where the file system can punch one,
// written zeros over the old data where it cannot (which takes no more room than it had).
// zeros is made the first time it is needed.
bool ClearBlocks(int fd, std::uint64_t begin, std::uint64_t end, std::vector<char>& zeros) {
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, Offset(begin),
                    Offset(end - begin)) == 0) {
        return true;
    }
    if (zeros.empty()) zeros.assign(kChunkBlocks * kBlockSize, 0);
    for (std::uint64_t b = begin; b < end; b += kChunkBlocks) {
        const std::uint64_t n = std::min(kChunkBlocks, end - b);
        if (!WriteAllAt(fd, zeros.data(), static_cast<size_t>(n * kBlockSize), WriteOffset(b))) {
            return false;
        }
    }
    return true;
}

}  // namespace

UnpackResult UnpackImage(const TransferList& list, ByteSource& data, const std::string& imagePath,
                         const PartitionBound& bound, StopSignal* stop,
                         const PercentHandler& onPercent) {
    UnpackResult result;
    result.Status = CheckListBounds(list, bound);
    if (result.Status != ImageStatus::Ok) return result;
    const UniqueFd image(
        ::open(imagePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (image.Get() < 0) {
        result.Status = ImageStatus::CannotOpen;
        return result;
    }
    auto fail = [&](ImageStatus status) {
        result.Status = status;
        ::unlink(imagePath.c_str());
        return result;
    };
    result.ImageBlocks = std::max(bound.MinBlocks, list.EndBlock());
    if (::ftruncate(image.Get(), Offset(result.ImageBlocks)) != 0) {
        return fail(WriteFailure(errno));
    }
    std::vector<char> buffer(kChunkBlocks * kBlockSize);
    char* bytes = buffer.data();
    DataRuns withData;
    std::vector<char> zeros;  // apart from buffer, which may hold data still to be written
    auto clear = [&](std::uint64_t begin, std::uint64_t end) {
        return ClearBlocks(image.Get(), begin, end, zeros);
    };
    // The work is the blocks written: `new` ones from data, `zero` ones cleared. The bound
    // check keeps the sum from wrapping.
    std::uint64_t total = 0;
    for (const auto& command : list.Commands) {
        if (command.Kind == TransferCommandKind::New || command.Kind == TransferCommandKind::Zero)
            total += command.Ranges.BlockCount();
    }
    PercentCounter progress(onPercent, total);
    std::uint64_t done = 0;
    for (const auto& command : list.Commands) {
        for (const auto& range : command.Ranges.Ranges()) {
            if (StopWanted(stop)) return fail(ImageStatus::Stopped);
            if (command.Kind != TransferCommandKind::New) {
                // Recovery zeroes `zero` blocks and discards `erase` ones: both read as holes.
                if (!withData.Clear(range.Begin, range.End, clear)) {
                    return fail(WriteFailure(errno));
                }
                if (command.Kind == TransferCommandKind::Zero) {
                    done += range.Size();
                    progress.Reach(done);
                }
                continue;
            }
            for (std::uint64_t b = range.Begin; b < range.End; b += kChunkBlocks) {
                if (StopWanted(stop)) return fail(ImageStatus::Stopped);
                const std::uint64_t n = std::min(kChunkBlocks, range.End - b);
                const size_t size = static_cast<size_t>(n * kBlockSize);
                const size_t got = data.Read(bytes, size);
                if (got != size) {
                    return fail(data.Failed() ? ImageStatus::DataDamaged : ImageStatus::DataShort);
                }
                // Runs of blocks alike go in one call each: data written, zeros left as holes.
                std::uint64_t i = 0;
                while (i < n) {
                    const bool zero = IsAllZero(bytes + i * kBlockSize, kBlockSize);
                    std::uint64_t j = i + 1;
                    while (j < n && IsAllZero(bytes + j * kBlockSize, kBlockSize) == zero) ++j;
                    if (zero) {
                        if (!withData.Clear(b + i, b + j, clear)) {
                            return fail(WriteFailure(errno));
                        }
                    } else {
                        if (!WriteAllAt(image.Get(), bytes + i * kBlockSize,
                                        static_cast<size_t>((j - i) * kBlockSize),
                                        WriteOffset(b + i))) {
                            return fail(WriteFailure(errno));
                        }
                        withData.Add(b + i, b + j);
                    }
                    i = j;
                }
                done += n;
                progress.Reach(done);
            }
        }
    }
    return result;
}

WriteBackResult WriteBackImage(const WriteBackRequest& request) {
    WriteBackResult result;
    auto fail = [&](ImageStatus status) {
        result.Status = status;
        ::unlink(request.ListPath.c_str());
        ::unlink(request.DataPath.c_str());
        return result;
    };
    const UniqueFd image(::open(request.ImagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (image.Get() < 0 || ::fstat(image.Get(), &info) != 0) return fail(ImageStatus::CannotOpen);
    const auto fileBlocks =
        (static_cast<std::uint64_t>(info.st_size) + kBlockSize - 1) / kBlockSize;
    std::uint64_t endBlock = fileBlocks;
    std::vector<char> buffer(kChunkBlocks * kBlockSize);
    char* bytes = buffer.data();

    if (request.LimitBlocks != 0 && fileBlocks > request.LimitBlocks) {
        // A longer file is fine as long as nothing was written past the partition's end.
        for (std::uint64_t b = request.LimitBlocks; b < fileBlocks; b += kChunkBlocks) {
            const off_t data = ::lseek(image.Get(), Offset(b), SEEK_DATA);
            if (data < 0) break;
            b = std::max(b, static_cast<std::uint64_t>(data) / kBlockSize);
            if (b >= fileBlocks) break;
            const std::uint64_t n = std::min(kChunkBlocks, fileBlocks - b);
            if (!ReadAll(image.Get(), bytes, n * kBlockSize, Offset(b))) {
                return fail(ImageStatus::ReadFailed);
            }
            if (!IsAllZero(bytes, n * kBlockSize)) return fail(ImageStatus::ImageTooLarge);
        }
        endBlock = request.LimitBlocks;
    }
    // The list written covers every block up to here, in runs of `zero` commands at worst:
    // an image past the cap would make a list no recovery should have to read.
    if (endBlock > kMaxImageBlocks) return fail(ImageStatus::OutOfBounds);

    auto sink = CreateDataSink(request.DataPath);
    if (!sink) return fail(ImageStatus::CannotOpen);
    PercentCounter progress(request.OnPercent, endBlock);
    RangeSet zeroInData;
    RangeSet holes;
    std::uint64_t pos = 0;
    while (pos < endBlock) {
        if (StopWanted(request.Stop)) return fail(ImageStatus::Stopped);
        // Holes read as zeros; only the parts of the file with data need reading.
        std::uint64_t dataBegin = endBlock;
        const off_t data = ::lseek(image.Get(), Offset(pos), SEEK_DATA);
        if (data >= 0)
            dataBegin = std::min(endBlock, static_cast<std::uint64_t>(data) / kBlockSize);
        std::uint64_t dataEnd = endBlock;
        if (dataBegin < endBlock) {
            const off_t hole = ::lseek(image.Get(), Offset(dataBegin), SEEK_HOLE);
            if (hole >= 0) {
                dataEnd = std::min(
                    endBlock, (static_cast<std::uint64_t>(hole) + kBlockSize - 1) / kBlockSize);
            }
        }
        holes.Append(pos, dataBegin);
        for (std::uint64_t b = dataBegin; b < dataEnd; b += kChunkBlocks) {
            if (StopWanted(request.Stop)) return fail(ImageStatus::Stopped);
            const std::uint64_t n = std::min(kChunkBlocks, dataEnd - b);
            if (!ReadAll(image.Get(), bytes, n * kBlockSize, Offset(b))) {
                return fail(ImageStatus::ReadFailed);
            }
            // Runs of data blocks go out in one write each.
            std::uint64_t runStart = 0;
            std::uint64_t runLength = 0;
            auto flush = [&]() {
                bool ok = runLength == 0 ||
                          sink->Write(bytes + runStart * kBlockSize, runLength * kBlockSize);
                runLength = 0;
                return ok;
            };
            for (std::uint64_t i = 0; i < n; ++i) {
                if (IsAllZero(bytes + i * kBlockSize, kBlockSize)) {
                    if (!flush()) return fail(WriteFailure(errno));
                    zeroInData.Append(b + i, b + i + 1);
                } else {
                    if (runLength == 0) runStart = i;
                    ++runLength;
                    result.NewBlocks.Append(b + i, b + i + 1);
                }
            }
            if (!flush()) return fail(WriteFailure(errno));
            progress.Reach(b + n);
        }
        pos = std::max(dataEnd, pos + (dataBegin == pos && dataEnd == pos ? 1 : 0));
        progress.Reach(pos);
    }
    if (!sink->Finish()) return fail(WriteFailure(errno));
    const RangeSet written =
        (request.Source ? request.Source->WrittenBlocks() : RangeSet()).Union(request.ZeroHoles);
    result.ZeroBlocks = zeroInData.Union(holes.Intersect(written));
    const RangeSet erased =
        request.Source ? request.Source->Blocks(TransferCommandKind::Erase) : RangeSet();
    result.EraseBlocks = erased.Intersect(RangeSet({{0, endBlock}}))
                             .Subtract(result.NewBlocks)
                             .Subtract(result.ZeroBlocks);
    result.ImageBlocks = endBlock;

    const int version = request.Source ? request.Source->Version : 4;
    const std::string text =
        FormatTransferList(version, result.EraseBlocks, result.NewBlocks, result.ZeroBlocks);
    auto list = CreateFileSink(request.ListPath);
    if (!list) return fail(ImageStatus::CannotOpen);
    if (!list->Write(text.data(), text.size()) || !list->Finish()) {
        return fail(WriteFailure(errno));
    }
    return result;
}

namespace {

// The line "resize <partition> <bytes>" as its three words, if line is one.
bool SplitResizeLine(std::string_view line, std::string_view partition, size_t& numberBegin,
                     size_t& numberEnd) {
    const std::string prefix = "resize " + std::string(partition) + " ";
    if (line.substr(0, prefix.size()) != prefix) return false;
    numberBegin = prefix.size();
    numberEnd = line.find_first_of(" \r\t", numberBegin);
    if (numberEnd == std::string_view::npos) numberEnd = line.size();
    return numberEnd > numberBegin;
}

}  // namespace

std::optional<std::uint64_t> ResizeBytes(std::string_view opList, std::string_view partition) {
    size_t start = 0;
    while (start < opList.size()) {
        size_t end = opList.find('\n', start);
        if (end == std::string_view::npos) end = opList.size();
        const std::string_view line = opList.substr(start, end - start);
        size_t b = 0, e = 0;
        if (SplitResizeLine(line, partition, b, e)) {
            std::uint64_t value = 0;
            auto [ptr, ec] = std::from_chars(line.data() + b, line.data() + e, value);
            if (ec == std::errc() && ptr == line.data() + e) return value;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> WithResizeBytes(std::string_view opList, std::string_view partition,
                                           std::uint64_t bytes) {
    std::string out;
    bool found = false;
    size_t start = 0;
    while (start < opList.size()) {
        size_t end = opList.find('\n', start);
        const bool lastLine = end == std::string_view::npos;
        if (lastLine) end = opList.size();
        const std::string_view line = opList.substr(start, end - start);
        size_t b = 0, e = 0;
        if (SplitResizeLine(line, partition, b, e)) {
            found = true;
            out += line.substr(0, b);
            out += std::to_string(bytes);
            out += line.substr(e);
        } else {
            out += line;
        }
        if (!lastLine) out += '\n';
        start = end + 1;
    }
    if (!found) return std::nullopt;
    return out;
}

}  // namespace tolvin::block
