/*
 * Turns a transfer list with its data into a raw image, and an edited image back into a list and
 * data. Unpacking replays the commands in order, taking the data as one forward stream. Writing
 * back walks the image, skips its holes, sends non-zero blocks to the data file and sorts the
 * block numbers into new, zero and erase sets, from which the list is written last. Both work in
 * chunks of kChunkBlocks and look at the stop signal between them. Two further functions read and
 * replace a partition's size in the text of an operation list.
 */
#include "engine/block/block_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "engine/block/fd_io.h"
#include "engine/stop_signal.h"

namespace tolvin::block {

namespace {

// Blocks handled in one piece of work: the unit between two looks at the stop signal.
constexpr std::uint64_t kChunkBlocks = 256;

bool StopWanted(StopSignal* stop) {
    return stop != nullptr && stop->StopRequested();
}

off_t Offset(std::uint64_t block) {
    return static_cast<off_t>(block * kBlockSize);
}

// Fills all of size or fails: pread may return less than asked, so the loop goes on from where it
// ended, and an interrupted call is repeated.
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

bool IsZero(const char* data, size_t size) {
    // Word-wise: blocks are 4096-byte aligned pieces of a vector<std::uint64_t>.
    const auto* words = reinterpret_cast<const std::uint64_t*>(data);
    // Bytes beyond the last whole word are not looked at, so size must be a multiple of 8.
    for (size_t i = 0; i < size / sizeof(std::uint64_t); ++i) {
        if (words[i] != 0) return false;
    }
    return true;
}

// Punching a hole makes the range read as zeros without writing it, and keeps the file's length.
// Where the file system refuses, zeros are written instead. The zeros vector is scratch space
// whose contents are lost: UnpackImage passes its data buffer, which may still hold blocks of an
// earlier command, hence the fill.
bool ZeroRange(int fd, const BlockRange& range, std::vector<std::uint64_t>& zeros) {
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, Offset(range.Begin),
                    Offset(range.Size())) == 0) {
        return true;
    }
    const size_t chunk = zeros.size() * sizeof(std::uint64_t);
    std::fill(zeros.begin(), zeros.end(), 0);
    for (std::uint64_t b = range.Begin; b < range.End; b += kChunkBlocks) {
        const std::uint64_t n = std::min(kChunkBlocks, range.End - b);
        if (!WriteAllAt(fd, reinterpret_cast<const char*>(zeros.data()),
                        std::min(chunk, static_cast<size_t>(n * kBlockSize)), b * kBlockSize)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Creates the image anew and replays list into it. On a stop or a failure the partly written image
// stays on disk, unlike in WriteBackImage, so the caller must look at the status before using it.
UnpackResult UnpackImage(const TransferList& list, ByteSource& data, const std::string& imagePath,
                         std::uint64_t minBlocks, StopSignal* stop,
                         const PercentHandler& onPercent) {
    UnpackResult result;
    // O_TRUNC drops old content, so blocks that no command writes read as zeros once the file is
    // extended below. O_NOFOLLOW makes a symbolic link at this path an error.
    const UniqueFd image(
        ::open(imagePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (image.Get() < 0) {
        result.Status = ImageStatus::CannotOpen;
        return result;
    }
    // The image must hold the last block the list names, even when the caller asks for fewer.
    result.ImageBlocks = std::max(minBlocks, list.EndBlock());
    if (::ftruncate(image.Get(), Offset(result.ImageBlocks)) != 0) {
        result.Status = ImageStatus::WriteFailed;
        return result;
    }
    // A vector of 64-bit words, not of chars, gives the alignment that IsZero and its word-wise
    // reading rely on.
    std::vector<std::uint64_t> buffer(kChunkBlocks * kBlockSize / sizeof(std::uint64_t));
    char* bytes = reinterpret_cast<char*>(buffer.data());
    // The work is the blocks written: `new` ones from data, `zero` ones cleared.
    std::uint64_t total = 0;
    // A first pass for the total only, so that percentages have a fixed end; erased blocks count
    // neither here nor in done.
    for (const auto& command : list.Commands) {
        if (command.Kind == TransferCommandKind::New || command.Kind == TransferCommandKind::Zero)
            total += command.Ranges.BlockCount();
    }
    PercentCounter progress(onPercent, total);
    std::uint64_t done = 0;
    for (const auto& command : list.Commands) {
        for (const auto& range : command.Ranges.Ranges()) {
            if (StopWanted(stop)) {
                result.Status = ImageStatus::Stopped;
                return result;
            }
            if (command.Kind == TransferCommandKind::Zero) {
                if (!ZeroRange(image.Get(), range, buffer)) {
                    result.Status = ImageStatus::WriteFailed;
                    return result;
                }
                done += range.Size();
                progress.Reach(done);
                continue;
            }
            // Erased blocks hold nothing anyone may rely on: they stay as they are.
            if (command.Kind != TransferCommandKind::New) continue;
            for (std::uint64_t b = range.Begin; b < range.End; b += kChunkBlocks) {
                if (StopWanted(stop)) {
                    result.Status = ImageStatus::Stopped;
                    return result;
                }
                const size_t size =
                    static_cast<size_t>(std::min(kChunkBlocks, range.End - b) * kBlockSize);
                // The data carries no block numbers: the next bytes belong to the next range of a
                // `new` command. Changing the order of commands or ranges, or skipping a read,
                // would put every later block in the wrong place.
                const size_t got = data.Read(bytes, size);
                // A short read is an error either way; Failed tells a broken source from one that
                // ended too early.
                if (got != size) {
                    result.Status =
                        data.Failed() ? ImageStatus::DataDamaged : ImageStatus::DataShort;
                    return result;
                }
                if (!WriteAllAt(image.Get(), bytes, size, b * kBlockSize)) {
                    result.Status = ImageStatus::WriteFailed;
                    return result;
                }
                done += size / kBlockSize;
                progress.Reach(done);
            }
        }
    }
    return result;
}

// Makes the list and data files from an image. The data file is finished before the list is
// written, and any failure removes both, so a list never remains without its data.
WriteBackResult WriteBackImage(const WriteBackRequest& request) {
    WriteBackResult result;
    // Also used before either file is created, so files already at the two output paths are
    // removed as well.
    auto fail = [&](ImageStatus status) {
        result.Status = status;
        ::unlink(request.ListPath.c_str());
        ::unlink(request.DataPath.c_str());
        return result;
    };
    const UniqueFd image(::open(request.ImagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (image.Get() < 0 || ::fstat(image.Get(), &info) != 0) return fail(ImageStatus::CannotOpen);
    // Rounded up, so a partial last block counts: 4097 bytes make 2 blocks, and ReadAll fills the
    // missing tail with zeros.
    const auto fileBlocks =
        (static_cast<std::uint64_t>(info.st_size) + kBlockSize - 1) / kBlockSize;
    std::uint64_t endBlock = fileBlocks;
    std::vector<std::uint64_t> buffer(kChunkBlocks * kBlockSize / sizeof(std::uint64_t));
    char* bytes = reinterpret_cast<char*>(buffer.data());

    // A limit of 0 means none. Otherwise the blocks past it may be holes or zeros, but a single
    // non-zero word there makes the image too large.
    if (request.LimitBlocks != 0 && fileBlocks > request.LimitBlocks) {
        // A longer file is fine as long as nothing was written past the partition's end.
        for (std::uint64_t b = request.LimitBlocks; b < fileBlocks; b += kChunkBlocks) {
            const off_t data = ::lseek(image.Get(), Offset(b), SEEK_DATA);
            if (data < 0) break;
            // Jumps over a hole: with a limit of 100 and the next data at block 500, the search
            // goes on at 500, and the loop's step then leads to 756.
            b = std::max(b, static_cast<std::uint64_t>(data) / kBlockSize);
            if (b >= fileBlocks) break;
            const std::uint64_t n = std::min(kChunkBlocks, fileBlocks - b);
            if (!ReadAll(image.Get(), bytes, n * kBlockSize, Offset(b))) {
                return fail(ImageStatus::ReadFailed);
            }
            if (!IsZero(bytes, n * kBlockSize)) return fail(ImageStatus::ImageTooLarge);
        }
        endBlock = request.LimitBlocks;
    }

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
        // When no data follows, dataBegin stays at endBlock and the rest is taken as one hole.
        const off_t data = ::lseek(image.Get(), Offset(pos), SEEK_DATA);
        if (data >= 0)
            dataBegin = std::min(endBlock, static_cast<std::uint64_t>(data) / kBlockSize);
        std::uint64_t dataEnd = endBlock;
        if (dataBegin < endBlock) {
            const off_t hole = ::lseek(image.Get(), Offset(dataBegin), SEEK_HOLE);
            if (hole >= 0) {
                // The start of data is rounded down and its end up, so a block only partly hole is
                // still read. With 4096-byte blocks, data from byte 5000 to 9000 gives blocks 1
                // and 2: 5000 / 4096 is 1, and (9000 + 4095) / 4096 is 3, the end.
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
            // Writes the pending run, if there is one, and empties it. An empty run counts as
            // success.
            auto flush = [&]() {
                bool ok = runLength == 0 ||
                          sink->Write(bytes + runStart * kBlockSize, runLength * kBlockSize);
                runLength = 0;
                return ok;
            };
            // For blocks data, data, zero, data, the zero block flushes a run of two, and the last
            // block goes out after the loop. Each block read ends up in exactly one of zeroInData
            // and NewBlocks.
            for (std::uint64_t i = 0; i < n; ++i) {
                if (IsZero(bytes + i * kBlockSize, kBlockSize)) {
                    if (!flush()) return fail(ImageStatus::WriteFailed);
                    zeroInData.Append(b + i, b + i + 1);
                } else {
                    if (runLength == 0) runStart = i;
                    ++runLength;
                    // Noted in the order in which the data is written, ascending, since the data
                    // file itself does not say where a block belongs.
                    result.NewBlocks.Append(b + i, b + i + 1);
                }
            }
            // Must come before the next chunk is read, which overwrites the bytes the run points
            // to.
            if (!flush()) return fail(ImageStatus::WriteFailed);
            progress.Reach(b + n);
        }
        // Goes on at the end of the data just read. Should a step cover nothing, with both ends at
        // pos, it still moves one block, so the loop cannot hang.
        pos = std::max(dataEnd, pos + (dataBegin == pos && dataEnd == pos ? 1 : 0));
        progress.Reach(pos);
    }
    if (!sink->Finish()) return fail(ImageStatus::WriteFailed);
    const RangeSet written = request.Source ? request.Source->WrittenBlocks() : RangeSet();
    // Zero blocks that were read are all listed, but a hole only where the source list wrote. With
    // a hole over blocks 10 to 20 and written blocks 15 to 30, only 15 to 20 are listed; without a
    // source, no hole is.
    result.ZeroBlocks = zeroInData.Union(holes.Intersect(written));
    const RangeSet erased =
        request.Source ? request.Source->Blocks(TransferCommandKind::Erase) : RangeSet();
    // Erase ranges come from the source, cut off at the image's end. Blocks now new or zero are
    // taken out, so that no block stands in two sets and an erase cannot undo a write.
    result.EraseBlocks = erased.Intersect(RangeSet({{0, endBlock}}))
                             .Subtract(result.NewBlocks)
                             .Subtract(result.ZeroBlocks);
    result.ImageBlocks = endBlock;

    const int version = request.Source ? request.Source->Version : 4;
    const std::string text =
        FormatTransferList(version, result.EraseBlocks, result.NewBlocks, result.ZeroBlocks);
    auto list = CreateFileSink(request.ListPath);
    if (!list || !list->Write(text.data(), text.size()) || !list->Finish()) {
        return fail(ImageStatus::WriteFailed);
    }
    return result;
}

namespace {

// The line "resize <partition> <bytes>" as its three words, if line is one.
bool SplitResizeLine(std::string_view line, std::string_view partition, size_t& numberBegin,
                     size_t& numberEnd) {
    // The closing space keeps "system" from matching a line for "system_ext". For "resize system
    // 2048" the prefix is 14 characters long, so the number spans 14 to 18. Whether it is made of
    // digits is left to the caller; the two positions count only when the result is true.
    const std::string prefix = "resize " + std::string(partition) + " ";
    if (line.substr(0, prefix.size()) != prefix) return false;
    numberBegin = prefix.size();
    numberEnd = line.find_first_of(" \r\t", numberBegin);
    if (numberEnd == std::string_view::npos) numberEnd = line.size();
    return numberEnd > numberBegin;
}

}  // namespace

// Gives the size from the first matching line whose number can be read in full; a matching line
// with a bad number is passed over and the search goes on.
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
            // The end check refuses "12x", where from_chars stops early without an error; a number
            // too large for 64 bits sets ec.
            if (ec == std::errc() && ptr == line.data() + e) return value;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Replaces the size in every matching line, whatever stood in the number's place, and copies all
// other text byte for byte. Gives none when no line matches, so the caller can tell that from a
// list whose size was already right.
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
            // Keeps what follows the number, such as the carriage return of a CR LF line.
            out += line.substr(e);
        } else {
            out += line;
        }
        // A line feed is added only where one was found, so a text without a final one does not
        // gain it.
        if (!lastLine) out += '\n';
        start = end + 1;
    }
    if (!found) return std::nullopt;
    return out;
}

}  // namespace tolvin::block
