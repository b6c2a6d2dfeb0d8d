/*
 * Parses, prints and combines lists of half-open block runs. Parsing, printing, appending and
 * splitting keep the runs in the order given, while the set operations sort and merge first. Union
 * and Subtract go through Normalized, and Intersect is made of two subtractions, so overlapping or
 * unsorted input is fine for all three.
 */
#include "engine/image/range_set.h"

#include <algorithm>
#include <charconv>

namespace tolvin::block {

namespace {

// Reads one decimal number up to the next comma or the end.
bool ReadNumber(std::string_view& text, std::uint64_t& value) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // For an unsigned value from_chars takes no sign or leading space and reports overflow, so
    // "-8", " 8" and a number past 64 bits all fail.
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr == begin) return false;
    text.remove_prefix(static_cast<size_t>(ptr - begin));
    if (!text.empty()) {
        if (text.front() != ',') return false;
        text.remove_prefix(1);
        // A comma promises another number: "2,0," is refused here.
        if (text.empty()) return false;
    }
    return true;
}

}  // namespace

std::optional<RangeSet> RangeSet::Parse(std::string_view text) {
    std::uint64_t count = 0;
    // The count is of numbers, not runs: "4,0,8,16,20" gives [0, 8) and [16, 20). No memory is
    // reserved from it, so an inflated count merely runs out of text and fails.
    if (!ReadNumber(text, count) || count == 0 || count % 2 != 0) return std::nullopt;
    std::vector<BlockRange> ranges;
    for (std::uint64_t i = 0; i < count / 2; ++i) {
        BlockRange r;
        if (text.empty() || !ReadNumber(text, r.Begin) || text.empty() ||
            !ReadNumber(text, r.End) || r.End <= r.Begin) {
            return std::nullopt;
        }
        ranges.push_back(r);
    }
    if (!text.empty()) return std::nullopt;
    return RangeSet(std::move(ranges));
}

std::string RangeSet::ToString() const {
    std::string text = std::to_string(ranges_.size() * 2);
    for (const auto& r : ranges_) {
        text += ',';
        text += std::to_string(r.Begin);
        text += ',';
        text += std::to_string(r.End);
    }
    return text;
}

std::uint64_t RangeSet::BlockCount() const {
    std::uint64_t n = 0;
    // Overlaps count twice: [0, 8) and [4, 12) give 16, though they cover 12 distinct blocks.
    for (const auto& r : ranges_) n += r.Size();
    return n;
}

std::uint64_t RangeSet::EndBlock() const {
    std::uint64_t end = 0;
    for (const auto& r : ranges_) end = std::max(end, r.End);
    return end;
}

void RangeSet::Append(std::uint64_t begin, std::uint64_t end) {
    if (end <= begin) return;
    // Only an exact touch with the last run joins; an overlapping or earlier run is added as it
    // stands, keeping the order.
    if (!ranges_.empty() && ranges_.back().End == begin) {
        ranges_.back().End = end;
    } else {
        ranges_.push_back({begin, end});
    }
}

RangeSet RangeSet::Normalized() const {
    std::vector<BlockRange> sorted = ranges_;
    std::sort(sorted.begin(), sorted.end(),
              [](const BlockRange& a, const BlockRange& b) { return a.Begin < b.Begin; });
    RangeSet merged;
    for (const auto& r : sorted) {
        if (!merged.ranges_.empty() && r.Begin <= merged.ranges_.back().End) {
            // The maximum matters when a run lies inside the previous one: [0, 10) then [2, 4)
            // must still end at 10.
            merged.ranges_.back().End = std::max(merged.ranges_.back().End, r.End);
        } else {
            merged.ranges_.push_back(r);
        }
    }
    return merged;
}

RangeSet RangeSet::Union(const RangeSet& other) const {
    RangeSet all = *this;
    all.ranges_.insert(all.ranges_.end(), other.ranges_.begin(), other.ranges_.end());
    return all.Normalized();
}

RangeSet RangeSet::Subtract(const RangeSet& other) const {
    const RangeSet a = Normalized();
    const RangeSet b = other.Normalized();
    RangeSet out;
    size_t j = 0;
    for (const auto& r : a.ranges_) {
        std::uint64_t pos = r.Begin;
        while (j < b.ranges_.size() && b.ranges_[j].End <= pos) ++j;
        // j moves past only those cuts that end before this run, and k scans on from there,
        // because one cut can reach into several runs. With [0, 10) and [12, 20) less [4, 14), the
        // same cut leaves [0, 4) and then [14, 20).
        size_t k = j;
        while (pos < r.End) {
            if (k >= b.ranges_.size() || b.ranges_[k].Begin >= r.End) {
                out.Append(pos, r.End);
                break;
            }
            const BlockRange& cut = b.ranges_[k];
            if (cut.Begin > pos) out.Append(pos, cut.Begin);
            pos = std::max(pos, cut.End);
            ++k;
        }
    }
    return out;
}

RangeSet RangeSet::Intersect(const RangeSet& other) const {
    // What is left after removing everything not in other: for [0, 10) and [4, 14) the inner
    // result is [0, 4), the outer [4, 10).
    return Subtract(Subtract(other));
}

std::vector<RangeSet> RangeSet::Split(std::uint64_t maxBlocks) const {
    std::vector<RangeSet> pieces;
    RangeSet current;
    std::uint64_t inCurrent = 0;
    for (const auto& r : ranges_) {
        std::uint64_t pos = r.Begin;
        while (pos < r.End) {
            // inCurrent is below maxBlocks here, so the subtraction cannot wrap; maxBlocks must be
            // at least 1 for pos to advance. With 8, the runs [0, 10) and [20, 25) become [0, 8),
            // then [8, 10) with [20, 25).
            const std::uint64_t take = std::min(r.End - pos, maxBlocks - inCurrent);
            current.ranges_.push_back({pos, pos + take});
            pos += take;
            inCurrent += take;
            if (inCurrent == maxBlocks) {
                pieces.push_back(std::move(current));
                current = RangeSet();
                inCurrent = 0;
            }
        }
    }
    if (!current.Empty()) pieces.push_back(std::move(current));
    return pieces;
}

}  // namespace tolvin::block
