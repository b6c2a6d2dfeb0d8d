#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvin {

// Reads the archiver's technical listing ("7za l -slt"): a banner, then after a "--" line the
// archive's own properties, then after a "----------" line one block of "Name = value" lines
// per entry, blocks parted by empty lines. Entry names and values are printed on one line
// each (the archiver writes a line break in a name as "_"); only the archive's own values
// (its comment) may span lines, between a "{" line and a "}" line. Nothing outside an
// entry's block is ever taken for an entry.

// One entry of the archive, as listed.
struct ArchiveEntry {
    std::string Path{};  // inside the archive, "/" between its parts, exactly as listed
    bool IsFolder = false;
    std::optional<std::uint64_t> Size{};        // none when the listing gives no number
    std::optional<std::uint64_t> PackedSize{};  // none when the listing gives no number
    std::string Modified{};                     // as listed: "2024-01-02 03:04:05[.fraction]"
    std::string Method{};
    std::string Attributes{};
    std::string Crc{};
    bool Encrypted = false;
    std::string Comment{};
};

// The archive's own properties, listed before its entries.
struct ArchiveHeader {
    std::string Path;  // the archive file as the archiver named it
    std::string Type;  // "zip", "7z", ...
    std::optional<std::uint64_t> PhysicalSize;
    std::string Comment;                // its lines joined by "\n"
    std::vector<std::string> Errors;    // what the archiver found wrong while opening it
    std::vector<std::string> Warnings;  // what it found odd but could read past
    // Every property in listing order, the ones above included.
    std::vector<std::pair<std::string, std::string>> Properties;
};

// How far the comment of an archive can reach beyond its "{" line: a zip comment is at most
// 65,535 bytes, which the listing prints as at most three times as many.
inline constexpr std::size_t kMultiLineValueLimit = 1024 * 1024;

// Parses a listing line by line and hands each entry on as soon as its block is complete, so
// a listing of any length is read without keeping its text or its entries. A comment holds
// back at most kMultiLineValueLimit bytes of the lines after it: the listing does not mark
// a "}" line inside a comment, so the last "}" within reach of the "{" is its end.
class ListingParser {
public:
    using EntryHandler = std::function<void(const ArchiveEntry&)>;
    explicit ListingParser(EntryHandler onEntry);

    // One line of the listing, without its line feed.
    void FeedLine(std::string_view line);
    // After the last line: hands on whatever is still held back.
    void Finish();

    const ArchiveHeader& Header() const { return header_; }
    // True once the line that opens the entries was read: the archive was opened.
    bool Opened() const { return state_ == State::Entries; }
    std::size_t EntryCount() const { return entryCount_; }

private:
    enum class State { Banner, Header, MultiLine, MultiLineClosed, Entries };
    enum class Block { None, Errors, Warnings };

    void HeaderLine(std::string_view line);
    void EntryLine(std::string_view line);
    void SetHeaderProperty(std::string name, std::string value);
    void CloseMultiLineValue();
    void EndEntry();

    EntryHandler onEntry_;
    State state_ = State::Banner;
    ArchiveHeader header_;
    std::size_t entryCount_ = 0;

    // Header reading.
    Block block_ = Block::None;
    std::string lastName_;  // the last header property, when its value was empty
    std::string multiLineName_;
    std::string multiLineValue_;
    std::size_t multiLineLines_ = 0;
    std::vector<std::string> heldBack_;  // lines after a "}" that may still be comment
    std::size_t multiLineBytes_ = 0;     // everything read since the "{" line

    // Entry reading.
    bool inEntry_ = false;
    bool hasPath_ = false;
    bool folderListed_ = false;
    ArchiveEntry entry_;
};

// Splits text arriving in pieces of any size into lines ending at a line feed, which is
// dropped; everything else, a carriage return included, stays part of the line.
class LineSplitter {
public:
    using LineHandler = std::function<void(std::string_view line)>;
    explicit LineSplitter(LineHandler onLine) : onLine_(std::move(onLine)) {}
    void Feed(std::string_view bytes);
    // After the last piece: a last line without a line feed.
    void Finish();

private:
    LineHandler onLine_;
    std::string partial_;
};

// A whole listing at once.
struct ParsedListing {
    ArchiveHeader Header;
    std::vector<ArchiveEntry> Entries;
    bool Opened = false;
};
ParsedListing ParseListing(const std::vector<std::string>& lines);

}  // namespace tolvin
