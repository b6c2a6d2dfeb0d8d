/*
 * Feeds the named blocks of an image file through one running SHA-1, in reads of up to 256 blocks.
 * The ranges are checked against the file's size before the first read, and a failed read or a
 * stop discards the running hash, so a digest over part of the ranges is not returned. Runs are
 * neither sorted nor merged: a block named twice is hashed twice.
 */
#include "engine/image/range_hash.h"

#include <fcntl.h>
#include <nettle/sha1.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "engine/image/transfer_list.h"
#include "engine/os/fd_io.h"
#include "engine/os/stop_signal.h"
#include "engine/os/text_encoding.h"

namespace tolvin::block {

namespace {

constexpr std::uint64_t kBlocksPerRead = 256;  // 1 MiB

}  // namespace

std::optional<std::string> RangeSha1(const std::string& imagePath, const RangeSet& ranges,
                                     StopSignal* stop) {
    const UniqueFd file(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // A trailing partial block does not count: a file of 10000 bytes has 2 blocks, so ranges
    // ending at block 3 are refused.
    const auto fileBlocks = static_cast<std::uint64_t>(info.st_size) / kBlockSize;
    if (ranges.EndBlock() > fileBlocks) return std::nullopt;

    sha1_ctx context;
    sha1_init(&context);
    std::vector<char> buffer(kBlocksPerRead * kBlockSize);
    for (const BlockRange& range : ranges.Ranges()) {
        for (std::uint64_t block = range.Begin; block < range.End; block += kBlocksPerRead) {
            if (stop && stop->StopRequested()) return std::nullopt;
            // The last read of a run may be shorter: [0, 600) is read as 256, 256 and 88 blocks.
            const std::uint64_t count = std::min(kBlocksPerRead, range.End - block);
            const std::size_t bytes = static_cast<std::size_t>(count * kBlockSize);
            if (!ReadAllAt(file.Get(), buffer.data(), bytes, block * kBlockSize)) {
                return std::nullopt;
            }
            sha1_update(&context, bytes, reinterpret_cast<const std::uint8_t*>(buffer.data()));
        }
    }
    unsigned char digest[SHA1_DIGEST_SIZE];
    sha1_digest(&context, SHA1_DIGEST_SIZE, digest);
    return HexBytes(std::string_view(reinterpret_cast<const char*>(digest), SHA1_DIGEST_SIZE));
}

}  // namespace tolvin::block
