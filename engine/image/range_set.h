#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::block {

// A half-open run of 4096-byte blocks of a partition: [Begin, End).
struct BlockRange {
    std::uint64_t Begin = 0;
    std::uint64_t End = 0;
    std::uint64_t Size() const { return End - Begin; }
    bool operator==(const BlockRange&) const = default;
};

// Runs of blocks in the order a transfer list names them. The order matters for `new`
// commands: their data follows one another in the .new.dat in exactly that order.
class RangeSet {
public:
    RangeSet() = default;
    explicit RangeSet(std::vector<BlockRange> ranges) : ranges_(std::move(ranges)) {}

    // The text form of transfer lists: "<count of numbers>,b0,e0,b1,e1,...". Nothing else is
    // accepted: an odd or wrong count, an empty or reversed run, stray characters.
    static std::optional<RangeSet> Parse(std::string_view text);
    std::string ToString() const;

    const std::vector<BlockRange>& Ranges() const { return ranges_; }
    bool Empty() const { return ranges_.empty(); }
    std::uint64_t BlockCount() const;
    // One past the highest block named; 0 when empty.
    std::uint64_t EndBlock() const;

    // Appends a run, joining it to the last one when they touch.
    void Append(std::uint64_t begin, std::uint64_t end);

    // Sorted, merged copy; the set operations below work on and return that form.
    RangeSet Normalized() const;
    RangeSet Union(const RangeSet& other) const;
    RangeSet Subtract(const RangeSet& other) const;
    RangeSet Intersect(const RangeSet& other) const;

    // Pieces of at most maxBlocks blocks each, in order.
    std::vector<RangeSet> Split(std::uint64_t maxBlocks) const;

    bool operator==(const RangeSet&) const = default;

private:
    std::vector<BlockRange> ranges_;
};

}  // namespace tolvin::block
