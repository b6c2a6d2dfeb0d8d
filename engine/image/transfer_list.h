#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image/range_set.h"

namespace tolvin::block {

inline constexpr std::uint64_t kBlockSize = 4096;
// What the OTA tools put in one `new` or `zero` command, so recovery reports progress often.
inline constexpr std::uint64_t kMaxBlocksPerCommand = 1024;

enum class TransferCommandKind { New, Zero, Erase };

struct TransferCommand {
    TransferCommandKind Kind = TransferCommandKind::New;
    RangeSet Ranges;
};

// The last command of a full update with dm-verity (Android 9 on):
//   compute_hash_tree <tree ranges> <source ranges> <algorithm> <salt hex> <root hash hex>
// Recovery builds the hash tree over the source blocks once everything is written, refuses the
// update when its root differs, and writes the tree into the tree's blocks, which the rest of
// the list need not write.
struct HashTreeCommand {
    RangeSet TreeRanges;  // one run
    RangeSet SourceRanges;
    std::string Algorithm;
    std::string Salt;
    std::string RootHash;
    std::string ToLine() const;  // the command's line, without its line end
};

// A full (not incremental) block image update: which blocks get data from the .new.dat, which
// are zeroed and which are discarded, in the order recovery runs them.
struct TransferList {
    int Version = 4;
    std::uint64_t TotalBlocks = 0;   // blocks written, recovery's measure of progress
    std::uint64_t StashEntries = 0;  // versions 2 to 4 only
    std::uint64_t MaxStashBlocks = 0;
    std::vector<TransferCommand> Commands;
    std::optional<HashTreeCommand> HashTree;

    // One past the highest block any command names: the least the partition must hold.
    std::uint64_t EndBlock() const;
    // Every block a `new` or `zero` command writes.
    RangeSet WrittenBlocks() const;
    RangeSet Blocks(TransferCommandKind kind) const;
};

enum class TransferListError {
    None,
    Empty,
    UnsupportedVersion,  // not 1 to 4
    BadHeader,
    BadRanges,
    UnknownCommand,
    Incremental,  // move, bsdiff, imgdiff, stash, free: needs the old partition's content
    BadHashTree,  // a compute_hash_tree that is not the list's last command, or not of its form
};

struct TransferListParse {
    TransferList List;
    TransferListError Error = TransferListError::None;
    size_t Line = 0;      // 1-based line of the fault, 0 for none
    std::string Command;  // the offending command word, when there is one
    bool Ok() const { return Error == TransferListError::None; }
};

TransferListParse ParseTransferList(std::string_view text);

// A full update of the given version: one `erase` first (when there is anything to erase), then
// `new` and then `zero`, both split at kMaxBlocksPerCommand blocks. The .new.dat must hold the
// blocks of newBlocks in their order.
std::string FormatTransferList(int version, const RangeSet& erase, const RangeSet& newBlocks,
                               const RangeSet& zero);

}  // namespace tolvin::block
