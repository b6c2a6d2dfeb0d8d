/*
 * Hashes chosen blocks of an image file into a tree held in memory, and stores a finished tree
 * into an image. BuildHashTree turns the algorithm name and the hex salt into one SaltedHash,
 * which hashes the source blocks and then every level above them. Levels are kept lowest first and
 * reversed only when they are joined. Writing is a separate call, so a build that fails or is
 * stopped leaves the disk as it was.
 */
#include "engine/image/hash_tree.h"

#include <fcntl.h>
#include <nettle/nettle-meta.h>

#include <algorithm>
#include <vector>

#include "engine/image/transfer_list.h"
#include "engine/os/fd_io.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/os/text_encoding.h"

namespace tolvin::block {

namespace {

constexpr std::uint64_t kBlocksPerRead = 256;  // 1 MiB

// Compares in lower case, so "SHA256" is found too; null means the name is none of the four, and
// both callers test for it.
const nettle_hash* HashFor(std::string_view algorithm) {
    const std::string name = LowerAscii(std::string(algorithm));
    if (name == "sha1") return &nettle_sha1;
    if (name == "sha256") return &nettle_sha256;
    if (name == "sha384") return &nettle_sha384;
    if (name == "sha512") return &nettle_sha512;
    return nullptr;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The salt as recovery reads it: through a big number, so leading zero bytes are lost.
std::optional<std::string> SaltBytes(std::string_view hex) {
    // Two digits make a byte, so an odd length is refused, and so is an empty string.
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    // With no non-zero byte the search gives npos, which min cuts to the size, so the whole string
    // goes. "00a1" becomes the single byte a1.
    bytes.erase(0, std::min(bytes.find_first_not_of('\0'), bytes.size()));
    return bytes;
}

class SaltedHash {
public:
    SaltedHash(const nettle_hash& hash, std::string salt)
        : hash_(hash), salt_(std::move(salt)), context_(hash.context_size) {
        // Smallest power of two that holds the digest: 20 bytes of SHA-1 take 32, 48 of SHA-384
        // take 64, while 32 and 64 stay as they are.
        padded_ = 1;
        while (padded_ < hash.digest_size) padded_ <<= 1;
    }
    // Appends the padded hash of one block to out.
    void Append(const char* block, std::string& out) {
        hash_.init(context_.data());
        hash_.update(context_.data(), salt_.size(),
                     reinterpret_cast<const std::uint8_t*>(salt_.data()));
        hash_.update(context_.data(), kBlockSize, reinterpret_cast<const std::uint8_t*>(block));
        // The string starts as zeros and the digest fills only its front, which leaves the padding
        // in place.
        std::string digest(padded_, '\0');
        hash_.digest(context_.data(), hash_.digest_size,
                     reinterpret_cast<std::uint8_t*>(digest.data()));
        out += digest;
    }

private:
    const nettle_hash& hash_;
    std::string salt_;
    std::vector<std::uint8_t> context_;
    std::size_t padded_ = 0;
};

// A level that already ends on a block boundary gets nothing added, as the bare remainder formula
// would append a whole block of zeros.
void PadToBlocks(std::string& level) {
    if (level.size() % kBlockSize != 0)
        level.resize(level.size() + kBlockSize - level.size() % kBlockSize, '\0');
}

}  // namespace

bool KnownHashTreeAlgorithm(std::string_view algorithm) {
    return HashFor(algorithm) != nullptr;
}

std::optional<HashTree> BuildHashTree(const std::string& imagePath, const RangeSet& source,
                                      std::string_view algorithm, std::string_view saltHex,
                                      StopSignal* stop) {
    const nettle_hash* hash = HashFor(algorithm);
    auto salt = SaltBytes(saltHex);
    if (!hash || !salt || source.Empty()) return std::nullopt;
    const UniqueFd file(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) return std::nullopt;
    SaltedHash salted(*hash, std::move(*salt));

    std::vector<std::string> levels(1);
    std::vector<char> buffer(kBlocksPerRead * kBlockSize);
    for (const BlockRange& range : source.Ranges()) {
        for (std::uint64_t block = range.Begin; block < range.End; block += kBlocksPerRead) {
            // A stop is looked for once per batch of up to 256 blocks; the levels above are hashed
            // without asking.
            if (stop && stop->StopRequested()) return std::nullopt;
            const std::uint64_t count = std::min(kBlocksPerRead, range.End - block);
            if (!ReadAllAt(file.Get(), buffer.data(), static_cast<std::size_t>(count * kBlockSize),
                           block * kBlockSize)) {
                return std::nullopt;
            }
            for (std::uint64_t i = 0; i < count; ++i) {
                salted.Append(buffer.data() + i * kBlockSize, levels.back());
            }
        }
    }
    PadToBlocks(levels.back());
    // Each round shrinks the level until one block is left. With SHA-256, 1000 source blocks give
    // 32000 bytes, padded to 32768; those 8 blocks give 256 bytes, padded to 4096, and the loop
    // ends.
    while (levels.back().size() > kBlockSize) {
        std::string next;
        // This reference points into levels, so it must not be used after the push_back below,
        // which may move the strings.
        const std::string& level = levels.back();
        for (std::size_t at = 0; at < level.size(); at += kBlockSize) {
            salted.Append(level.data() + at, next);
        }
        PadToBlocks(next);
        levels.push_back(std::move(next));
    }
    HashTree tree;
    std::string root;
    salted.Append(levels.back().data(), root);
    tree.RootHash = HexBytes(root);
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) tree.Bytes += *level;
    return tree;
}

TreeWrite WriteHashTree(const std::string& imagePath, const RangeSet& treeRanges,
                        const HashTree& tree) {
    const std::uint64_t room = treeRanges.BlockCount() * kBlockSize;
    // Tested before the file is opened, so a tree that does not fit leaves the image untouched.
    if (treeRanges.Empty() || tree.Bytes.size() > room) return TreeWrite::Uncovered;
    std::string bytes = tree.Bytes;
    bytes.resize(static_cast<std::size_t>(room), '\0');
    const UniqueFd file(::open(imagePath.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    // One write from the start of the first range covers the whole room, which is why treeRanges
    // has to be a single run.
    if (file.Get() < 0 || !WriteAllAt(file.Get(), bytes.data(), bytes.size(),
                                      treeRanges.Ranges().front().Begin * kBlockSize)) {
        return TreeWrite::Io;
    }
    return TreeWrite::Ok;
}

}  // namespace tolvin::block
