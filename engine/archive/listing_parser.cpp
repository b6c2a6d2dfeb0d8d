/*
 * Turns the text of a 7-Zip technical listing into header properties and entries with a state
 * machine fed line by line. Lines before "--" are skipped, header lines are read up to the ten
 * dashes, and entry blocks follow to the end. A header value spanning several lines goes through
 * two further states, which hold lines back until it is clear whether they belong to it.
 * LineSplitter makes whole lines from pieces of any size, and both classes need Finish after their
 * last input.
 */
#include "engine/archive/listing_parser.h"

#include <charconv>

namespace tolvin {

namespace {

constexpr std::string_view kHeaderStart = "--";
constexpr std::string_view kEntriesStart = "----------";
constexpr std::string_view kSeparator = " = ";

// from_chars stops at the first character it cannot use, so comparing at with end is what refuses
// "12 KB". Empty, signed or overflowing text gives nothing too, which keeps an unknown size apart
// from 0.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) return std::nullopt;
    return value;
}

// "Name = value" split at its first separator: names never hold one, values may.
bool SplitProperty(std::string_view line, std::string_view& name, std::string_view& value) {
    // "Comment = a = b" gives the name "Comment" and the value "a = b". An empty value is
    // recognised only when the space after the equals sign is there.
    const auto at = line.find(kSeparator);
    if (at == std::string_view::npos || at == 0) return false;
    name = line.substr(0, at);
    value = line.substr(at + kSeparator.size());
    return true;
}

}  // namespace

ListingParser::ListingParser(EntryHandler onEntry) : onEntry_(std::move(onEntry)) {}

void ListingParser::FeedLine(std::string_view line) {
    switch (state_) {
        case State::Banner:
            if (line == kHeaderStart) state_ = State::Header;
            return;
        case State::Header:
            HeaderLine(line);
            return;
        case State::MultiLine:
            // The added 1 stands for the newline the splitter took off.
            multiLineBytes_ += line.size() + 1;
            if (line == "}") {
                state_ = State::MultiLineClosed;
            } else {
                // Judged by the line count and not by the text, so a value that opens with an
                // empty line keeps it.
                if (multiLineLines_ > 0) multiLineValue_ += '\n';
                multiLineValue_.append(line);
                ++multiLineLines_;
            }
            return;
        case State::MultiLineClosed:
            multiLineBytes_ += line.size() + 1;
            // Example: the lines a, }, b, } give the value "a", "}", "b" joined by newlines, and
            // the newest brace becomes the possible end.
            if (line == "}") {
                // The "}" before was part of the value, and so is everything since.
                multiLineValue_ += multiLineLines_ > 0 ? "\n}" : "}";
                ++multiLineLines_;
                for (const auto& held : heldBack_) {
                    multiLineValue_.append("\n").append(held);
                    ++multiLineLines_;
                }
                heldBack_.clear();
                return;
            }
            heldBack_.emplace_back(line);
            if (multiLineBytes_ > kMultiLineValueLimit) {
                // No later "}" can belong to the value: what was held back is the listing's.
                CloseMultiLineValue();
                // Moved out before the replay, because a replayed line may open another multi-line
                // value and change this parser's state again.
                auto lines = std::move(heldBack_);
                heldBack_.clear();
                for (const auto& held : lines) FeedLine(held);
            }
            return;
        case State::Entries:
            EntryLine(line);
            return;
    }
}

void ListingParser::Finish() {
    // Two passes are enough: held lines never include a "}", so a value opened by the replay stays
    // unclosed and the second pass ends it with nothing left to replay.
    while (state_ == State::MultiLine || state_ == State::MultiLineClosed) {
        // An unclosed value takes everything to the end; a closed one ends at its last "}".
        CloseMultiLineValue();
        auto lines = std::move(heldBack_);
        heldBack_.clear();
        for (const auto& held : lines) FeedLine(held);
    }
    // The last entry is still open when no empty line followed it.
    if (inEntry_) EndEntry();
}

void ListingParser::HeaderLine(std::string_view line) {
    if (line == kEntriesStart) {
        state_ = State::Entries;
        return;
    }
    if (line.empty()) {
        block_ = Block::None;
        lastName_.clear();
        return;
    }
    if (line == "{" && !lastName_.empty()) {
        // The value of the property just read follows on lines of its own.
        if (!header_.Properties.empty() && header_.Properties.back().first == lastName_) {
            header_.Properties.pop_back();
        }
        state_ = State::MultiLine;
        multiLineName_ = std::move(lastName_);
        lastName_.clear();
        multiLineValue_.clear();
        multiLineLines_ = 0;
        multiLineBytes_ = 0;
        return;
    }
    if (line == "ERRORS:" || line == "WARNINGS:") {
        block_ = line == "ERRORS:" ? Block::Errors : Block::Warnings;
        lastName_.clear();
        return;
    }
    std::string_view name, value;
    if (SplitProperty(line, name, value)) {
        block_ = Block::None;
        // Only a property with an empty value may be continued by "{", so a filled one clears the
        // name and a following "{" is treated as an ordinary line.
        lastName_ = value.empty() ? std::string(name) : std::string();
        SetHeaderProperty(std::string(name), std::string(value));
        return;
    }
    lastName_.clear();
    // Loose lines count as messages only while a block is open; an empty line or a property closes
    // it.
    if (block_ == Block::Errors) header_.Errors.emplace_back(line);
    if (block_ == Block::Warnings) header_.Warnings.emplace_back(line);
}

void ListingParser::SetHeaderProperty(std::string name, std::string value) {
    if (name == "Path") {
        header_.Path = value;
    } else if (name == "Type") {
        header_.Type = value;
    } else if (name == "Physical Size") {
        header_.PhysicalSize = ParseNumber(value);
    } else if (name == "Comment") {
        header_.Comment = value;
    }
    // Known names are kept here as well as in their own fields, so name and value may be moved
    // only now. A repeated name overwrites its field but adds another pair.
    header_.Properties.emplace_back(std::move(name), std::move(value));
}

void ListingParser::CloseMultiLineValue() {
    state_ = State::Header;
    SetHeaderProperty(std::move(multiLineName_), std::move(multiLineValue_));
    multiLineName_.clear();
    multiLineValue_.clear();
    multiLineLines_ = 0;
    multiLineBytes_ = 0;
}

void ListingParser::EntryLine(std::string_view line) {
    if (line.empty()) {
        if (inEntry_) EndEntry();
        return;
    }
    std::string_view name, value;
    // Anything else between the blocks (the archiver's closing remarks) is no entry.
    if (!SplitProperty(line, name, value)) return;
    if (name == "Path") {
        // A second Path ends the open entry even without an empty line between them. Properties
        // read before the first Path stay with it, because hasPath_ is still false.
        if (inEntry_ && hasPath_) EndEntry();
        inEntry_ = true;
        hasPath_ = true;
        entry_.Path = value;
        return;
    }
    inEntry_ = true;
    if (name == "Folder") {
        entry_.IsFolder = value == "+";
        folderListed_ = true;
    } else if (name == "Size") {
        entry_.Size = ParseNumber(value);
    } else if (name == "Packed Size") {
        entry_.PackedSize = ParseNumber(value);
    } else if (name == "Modified") {
        entry_.Modified = value;
    } else if (name == "Method") {
        entry_.Method = value;
    } else if (name == "Attributes") {
        entry_.Attributes = value;
    } else if (name == "CRC") {
        entry_.Crc = value;
    } else if (name == "Encrypted") {
        entry_.Encrypted = value == "+";
    } else if (name == "Comment") {
        entry_.Comment = value;
    }
}

// A block without a Path is neither counted nor handed on, but everything is reset all the same,
// so none of its values reach the next entry.
void ListingParser::EndEntry() {
    if (hasPath_) {
        // Formats that list no folder flag mark folders in their attributes.
        if (!folderListed_)
            entry_.IsFolder = !entry_.Attributes.empty() && entry_.Attributes[0] == 'D';
        ++entryCount_;
        if (onEntry_) onEntry_(entry_);
    }
    entry_ = ArchiveEntry{};
    inEntry_ = false;
    hasPath_ = false;
    folderListed_ = false;
}

// Feeding "ab" and then "c\nd" hands on "abc" and keeps "d". A line that lies whole in one piece
// is passed on without a copy. The handler must copy what it keeps, as partial_ is cleared
// straight after the call.
void LineSplitter::Feed(std::string_view bytes) {
    for (;;) {
        const auto end = bytes.find('\n');
        if (end == std::string_view::npos) {
            partial_.append(bytes);
            return;
        }
        if (partial_.empty()) {
            onLine_(bytes.substr(0, end));
        } else {
            partial_.append(bytes.substr(0, end));
            onLine_(partial_);
            partial_.clear();
        }
        bytes.remove_prefix(end + 1);
    }
}

void LineSplitter::Finish() {
    // Input that ended in a newline leaves nothing here, so no extra empty line is made up.
    if (!partial_.empty()) onLine_(partial_);
    partial_.clear();
}

ParsedListing ParseListing(const std::vector<std::string>& lines) {
    ParsedListing listing;
    ListingParser parser(
        [&listing](const ArchiveEntry& entry) { listing.Entries.push_back(entry); });
    for (const auto& line : lines) parser.FeedLine(line);
    // Must come before the results are read, as it may still add a last entry or header value.
    parser.Finish();
    listing.Header = parser.Header();
    listing.Opened = parser.Opened();
    return listing;
}

}  // namespace tolvin
