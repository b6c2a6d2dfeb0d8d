// Transfer lists come from the package: any bytes must parse without a fault; the set
// operations the job runs on a list must hold their identities, and a list written from its
// sets must read back as the same sets. Splitting and writing a list cost as much as its
// blocks, so they run on lists within a bound, as the unpack's own check keeps them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/image/partition_bound.h"
#include "engine/image/transfer_list.h"

using tolvin::block::RangeSet;
using tolvin::block::TransferCommandKind;

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = tolvin::block::ParseTransferList(text);
    if (!parsed.Ok()) return 0;
    const auto& list = parsed.List;
    for (const auto& command : list.Commands) {
        Require(RangeSet::Parse(command.Ranges.ToString()) == command.Ranges);
    }
    // Work in the number of runs, whatever the numbers in them.
    const RangeSet erase = list.Blocks(TransferCommandKind::Erase);
    const RangeSet fresh = list.Blocks(TransferCommandKind::New);
    const RangeSet zero = list.Blocks(TransferCommandKind::Zero);
    const RangeSet written = list.WrittenBlocks();
    Require(written == fresh.Union(zero));
    Require(written.Intersect(erase).Union(written.Subtract(erase)) == written);
    Require(erase.Subtract(written).Intersect(written).Empty());
    Require(written.EndBlock() <= list.EndBlock());

    // Partitions of up to 2^20 blocks: every branch of the bound check and the split, and
    // lists written in a few hundred lines at most.
    tolvin::block::PartitionBound bound;
    bound.MaxBlocks = 1 << 20;
    if (tolvin::block::CheckListBounds(list, bound) != tolvin::block::ImageStatus::Ok) return 0;
    for (const auto& piece : fresh.Split(tolvin::block::kMaxBlocksPerCommand)) {
        Require(piece.BlockCount() <= tolvin::block::kMaxBlocksPerCommand);
    }
    // The list a write-back makes: erase what is not written, new data, then zeros.
    const RangeSet newOnly = fresh.Subtract(zero);
    const RangeSet eraseOnly = erase.Subtract(written);
    const std::string again =
        tolvin::block::FormatTransferList(list.Version, eraseOnly, newOnly, zero);
    const auto reread = tolvin::block::ParseTransferList(again);
    Require(reread.Ok());
    Require(reread.List.Version == list.Version);
    Require(reread.List.Blocks(TransferCommandKind::Erase) == eraseOnly);
    Require(reread.List.Blocks(TransferCommandKind::New) == newOnly);
    Require(reread.List.Blocks(TransferCommandKind::Zero) == zero);
    Require(reread.List.TotalBlocks == newOnly.BlockCount() + zero.BlockCount());
    Require(tolvin::block::CheckListBounds(reread.List, bound) == tolvin::block::ImageStatus::Ok);
    return 0;
}
