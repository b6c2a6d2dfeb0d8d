/*
 * Parses the text of a block image transfer list into a TransferList and writes such a text from
 * sets of blocks. ParseTransferList splits the text into lines, checks the header, then turns the
 * command lines into Commands in their order, with the hash tree command kept apart. It stops at
 * the first fault and reports its kind and line. The methods of TransferList work out block sets
 * and bounds from the parsed commands.
 */
#include "engine/image/transfer_list.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace tolvin::block {

namespace {

// The views point into text, which must outlive them. Blank lines in the middle are kept so that
// index plus one stays the line number; those at the end are dropped. "a\r\n\nb\n\n" gives "a", ""
// and "b".
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The whole text must be a decimal number: from_chars skips no blanks, takes no sign for an
// unsigned type and reports overflow, so "12 " and "-1" are both refused.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

constexpr std::array<std::string_view, 5> kIncrementalCommands = {"move", "bsdiff", "imgdiff",
                                                                  "stash", "free"};

}  // namespace

std::uint64_t TransferList::EndBlock() const {
    std::uint64_t end = 0;
    // Erase commands count too, so the result can lie beyond the last written block. A list
    // without commands or hash tree gives 0.
    for (const auto& c : Commands) end = std::max(end, c.Ranges.EndBlock());
    if (HashTree) {
        end = std::max({end, HashTree->TreeRanges.EndBlock(), HashTree->SourceRanges.EndBlock()});
    }
    return end;
}

// The order of the words must match the one ParseHashTree reads.
std::string HashTreeCommand::ToLine() const {
    return "compute_hash_tree " + TreeRanges.ToString() + " " + SourceRanges.ToString() + " " +
           Algorithm + " " + Salt + " " + RootHash;
}

namespace {

// Digits of either case pass and an odd number of them does too; an empty text does not.
bool IsHex(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::optional<HashTreeCommand> ParseHashTree(std::string_view rest) {
    std::vector<std::string_view> words;
    // Splits at each single space, so a doubled space makes an empty word and shifts the ones
    // after it.
    while (!rest.empty()) {
        const size_t space = rest.find(' ');
        words.push_back(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    if (words.size() != 5) return std::nullopt;
    auto tree = RangeSet::Parse(words[0]);
    auto source = RangeSet::Parse(words[1]);
    // Recovery writes the tree from the first block of a single run on.
    if (!tree || !source || tree->Ranges().size() != 1 || source->Empty() ||
        !tree->Intersect(*source).Empty() || words[2].empty() || !IsHex(words[3]) ||
        !IsHex(words[4])) {
        return std::nullopt;
    }
    return HashTreeCommand{std::move(*tree), std::move(*source), std::string(words[2]),
                           std::string(words[3]), std::string(words[4])};
}

}  // namespace

// The union merges overlapping ranges and loses the order of the commands; use Commands where
// order matters.
RangeSet TransferList::Blocks(TransferCommandKind kind) const {
    RangeSet all;
    for (const auto& c : Commands) {
        if (c.Kind == kind) all = all.Union(c.Ranges);
    }
    return all;
}

// Erased blocks are left out, and so are those of the hash tree, which has no entry in Commands.
RangeSet TransferList::WrittenBlocks() const {
    return Blocks(TransferCommandKind::New).Union(Blocks(TransferCommandKind::Zero));
}

TransferListParse ParseTransferList(std::string_view text) {
    TransferListParse result;
    const auto lines = SplitLines(text);
    // Returns a copy of result as it stands, so List may be partly filled after a fault and
    // callers must check Ok() first.
    auto fail = [&](TransferListError error, size_t line, std::string_view command = {}) {
        result.Error = error;
        result.Line = line;
        result.Command = std::string(command);
        return result;
    };
    if (lines.empty()) return fail(TransferListError::Empty, 0);
    std::uint64_t version = 0;
    if (!ParseNumber(lines[0], version)) return fail(TransferListError::BadHeader, 1);
    if (version < 1 || version > 4) return fail(TransferListError::UnsupportedVersion, 1);
    result.List.Version = static_cast<int>(version);
    // Version 1 has only the version and the block total; later versions add the two stash lines.
    const size_t headerLines = version == 1 ? 2 : 4;
    if (lines.size() < headerLines) return fail(TransferListError::BadHeader, lines.size() + 1);
    if (!ParseNumber(lines[1], result.List.TotalBlocks)) {
        return fail(TransferListError::BadHeader, 2);
    }
    if (version >= 2) {
        if (!ParseNumber(lines[2], result.List.StashEntries)) {
            return fail(TransferListError::BadHeader, 3);
        }
        if (!ParseNumber(lines[3], result.List.MaxStashBlocks)) {
            return fail(TransferListError::BadHeader, 4);
        }
    }
    for (size_t i = headerLines; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty()) continue;
        const size_t space = line.find(' ');
        const std::string_view word = line.substr(0, space);
        const std::string_view rest =
            space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        // Tested before the hash tree's position, so an incremental command after the tree is
        // still reported as Incremental.
        if (std::find(kIncrementalCommands.begin(), kIncrementalCommands.end(), word) !=
            kIncrementalCommands.end()) {
            return fail(TransferListError::Incremental, i + 1, word);
        }
        // Once the tree is set, any further line that is not blank is a fault, a second
        // compute_hash_tree included.
        if (result.List.HashTree) return fail(TransferListError::BadHashTree, i + 1, word);
        if (word == "compute_hash_tree") {
            result.List.HashTree = ParseHashTree(rest);
            if (!result.List.HashTree) return fail(TransferListError::BadHashTree, i + 1, word);
            continue;
        }
        TransferCommand command;
        if (word == "new") {
            command.Kind = TransferCommandKind::New;
        } else if (word == "zero") {
            command.Kind = TransferCommandKind::Zero;
        } else if (word == "erase") {
            command.Kind = TransferCommandKind::Erase;
        } else {
            return fail(TransferListError::UnknownCommand, i + 1, word);
        }
        auto ranges = RangeSet::Parse(rest);
        if (!ranges) return fail(TransferListError::BadRanges, i + 1, word);
        command.Ranges = std::move(*ranges);
        result.List.Commands.push_back(std::move(command));
    }
    return result;
}

std::string FormatTransferList(int version, const RangeSet& erase, const RangeSet& newBlocks,
                               const RangeSet& zero) {
    std::string body;
    if (!erase.Empty()) body += "erase " + erase.ToString() + "\n";
    for (const auto& piece : newBlocks.Split(kMaxBlocksPerCommand)) {
        body += "new " + piece.ToString() + "\n";
    }
    for (const auto& piece : zero.Split(kMaxBlocksPerCommand)) {
        body += "zero " + piece.ToString() + "\n";
    }
    std::string text = std::to_string(version) + "\n";
    // Erased blocks do not count: 1500 new and 100 zero blocks give 1600, whatever is erased, and
    // the new ones are split at 1024.
    text += std::to_string(newBlocks.BlockCount() + zero.BlockCount()) + "\n";
    // A full update stashes nothing.
    if (version >= 2) text += "0\n0\n";
    return text + body;
}

}  // namespace tolvin::block
