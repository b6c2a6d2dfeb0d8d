#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/image/range_set.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

// A dm-verity hash tree of 4096-byte blocks, as Android's verity builder makes it and
// recovery's compute_hash_tree makes it again on the device: each source block hashed with the
// salt before it, each hash padded with zeros to a power of two, each level padded to whole
// blocks and hashed the same way into the next, up to a level of one block, whose salted hash
// is the root.
struct HashTree {
    std::string RootHash;  // lower-case hex of the padded root hash
    std::string Bytes;     // the levels, the top one first, as the device stores them
};

// The tree over the blocks of source in imagePath, in their order. Nothing when the algorithm
// is not one recovery knows here (sha1, sha256, sha384, sha512), the salt is not hex, a block
// cannot be read, or a stop comes.
std::optional<HashTree> BuildHashTree(const std::string& imagePath, const RangeSet& source,
                                      std::string_view algorithm, std::string_view saltHex,
                                      StopSignal* stop = nullptr);

enum class TreeWrite { Ok, Uncovered, Io };

// Writes the tree into the blocks of treeRanges (one run) of imagePath, zeros after it, so
// nothing of an old tree is left behind; Uncovered when the tree is larger than those blocks.
TreeWrite WriteHashTree(const std::string& imagePath, const RangeSet& treeRanges,
                        const HashTree& tree);

// Whether BuildHashTree knows an algorithm.
bool KnownHashTreeAlgorithm(std::string_view algorithm);

}  // namespace tolvin::block
