// Reading the archiver's technical listing: saved listings of this machine's 7-Zip (made by
// tests/data/make_transcripts.sh), text arriving in pieces, and listings of any length.
#include "engine/archive/listing_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvin {
namespace {

using Paths = std::vector<std::string>;

// Binary mode keeps the bytes as saved, which matters because a carriage return counts as part of
// a line here. A file that cannot be opened gives an empty text instead of an error.
std::string TranscriptText(const std::string& name) {
    std::ifstream in(std::string(TOLVIN_TEST_DATA_DIR) + "/slt_" + name + ".txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a whole text through the splitter in one piece, which is the reference the test with small
// pieces compares against. The callback receives a view, so each line is copied into a string of
// its own. Without Finish a last line that has no line feed would be lost.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    LineSplitter splitter([&lines](std::string_view line) { lines.emplace_back(line); });
    splitter.Feed(text);
    splitter.Finish();
    return lines;
}

// Keeps the order of the listing, so the comparisons below check the order of entries as well as
// their names. Called once with false and once with true, it covers every entry: one that is
// wrongly read turns up in one of the two results.
Paths FilePaths(const ParsedListing& listing, bool folders) {
    Paths paths;
    for (const auto& entry : listing.Entries) {
        if (entry.IsFolder == folders) paths.push_back(entry.Path);
    }
    return paths;
}

// What the parser must make of one saved listing. The name selects the file slt_<name>.txt and
// labels the failures.
struct Transcript {
    std::string name;
    std::string archive;  // as the header names it
    // False for a listing that names no archive; in that case the table expects all the other
    // results to be empty too.
    bool opened;
    std::string type;
    std::string comment;
    std::vector<std::string> errors;
    Paths files;
    Paths folders;
};

// Holds two lines that are only "}", and neither is the real end of the comment: the archiver's
// own closing brace comes after "end". A parser that stopped at the first one would meet a
// separator line and two well-formed blocks next, and would report a manifest and an application
// the archive does not hold.
const std::string kForgedComment =
    "A\n}\n\n----------\nPath = META-INF/MANIFEST.MF\nFolder = -\nSize = 1\n\n"
    "Path = system/app/forged.apk\nFolder = -\n\n}\n{\nend";

TEST(ListingParser, ReadsTheSavedListingsOfTheArchiver) {
    const std::vector<Transcript> cases = {
        {"rom",
         "rom.zip",
         true,
         "zip",
         "",
         {},
         {"META-INF/CERT.SF", "META-INF/MANIFEST.MF", "System/App/Calendar.apk",
          "data/system/app/Old.apk", "system/app/A.apk", "system/app/A.odex", "system/app/B.apk",
          "system/app/Browser.apk.bak", "system/app/Maps/Maps.apk", "system/app/Notes.APK",
          "system/application/Tool.apk", "system/lib/libx.so", "system/priv-app/Phone.apk"},
         {"META-INF", "System", "System/App", "data", "data/system", "data/system/app", "system",
          "system/app", "system/app/Maps", "system/application", "system/lib", "system/priv-app"}},
        {"names",
         "names.zip",
         true,
         "zip",
         "",
         {},
         {" leading and trailing ", "a = b.txt", "system/app/My Notes.apk",
          "system/app/浏览器 Pro.apk", "Übersicht/файл с пробелом.txt"},
         {"system", "system/app", "Übersicht"}},
        {"folders",
         "folders.zip",
         true,
         "zip",
         "",
         {},
         {"deep/file.txt", "system/app/Gallery/Gallery.apk"},
         {"deep", "deep/er", "deep/er/still", "empty", "system", "system/app",
          "system/app/Gallery"}},
        // 7z marks folders only in their attributes.
        {"7z",
         "folders.7z",
         true,
         "7z",
         "",
         {},
         {"deep/file.txt", "system/app/Gallery/Gallery.apk"},
         {"deep", "deep/er", "deep/er/still", "empty", "system", "system/app",
          "system/app/Gallery"}},
        {"empty", "empty.zip", true, "zip", "", {}, {}, {}},
        // Cut off: the entries before the cut are listed; the header says what is wrong.
        {"damaged",
         "damaged.zip",
         true,
         "zip",
         "",
         {"Unexpected end of archive"},
         {"META-INF/CERT.SF", "META-INF/MANIFEST.MF", "System/App/Calendar.apk",
          "data/system/app/Old.apk", "system/app/A.apk", "system/app/A.odex", "system/app/B.apk",
          "system/app/Browser.apk.bak", "system/app/Maps/Maps.apk", "system/app/Notes.APK"},
         {"META-INF", "System", "System/App", "data", "data/system", "data/system/app", "system",
          "system/app", "system/app/Maps"}},
        {"not_archive", "", false, "", "", {}, {}, {}},
        // Entry paths in a comment stay in the comment.
        {"comment",
         "comment.zip",
         true,
         "zip",
         "Signed: META-INF/MANIFEST.MF\nsystem/app/x.apk\nPath = system/app/y.apk",
         {},
         {"readme.txt"},
         {}},
        // A comment that closes itself early and forges entries of its own: the comment
        // ends at its last "}", and none of its lines become entries.
        {"comment_forged", "forged.zip", true, "zip", kForgedComment, {}, {"readme.txt"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same route for every case: saved text to lines, lines to listing. The header and the
        // entries are then checked separately, so text that slips from one into the other fails on
        // at least one side.
        const auto listing = ParseListing(Lines(TranscriptText(c.name)));
        EXPECT_EQ(listing.Opened, c.opened);
        EXPECT_EQ(listing.Header.Path, c.archive);
        EXPECT_EQ(listing.Header.Type, c.type);
        EXPECT_EQ(listing.Header.Comment, c.comment);
        EXPECT_EQ(listing.Header.Errors, c.errors);
        EXPECT_EQ(FilePaths(listing, false), c.files);
        EXPECT_EQ(FilePaths(listing, true), c.folders);
    }
}

TEST(ListingParser, KeepsEachEntrysPropertiesAndTheHeaderApart) {
    const auto listing = ParseListing(Lines(TranscriptText("rom")));
    // An ASSERT, because the next line reads index 2 and a shorter listing would be read out of
    // range.
    ASSERT_GE(listing.Entries.size(), 3u);
    const ArchiveEntry& manifest = listing.Entries[2];
    EXPECT_EQ(manifest.Path, "META-INF/MANIFEST.MF");
    EXPECT_FALSE(manifest.IsFolder);
    EXPECT_EQ(manifest.Size, 21u);
    // Equal to the size because the entry is stored, not compressed.
    EXPECT_EQ(manifest.PackedSize, 21u);
    EXPECT_EQ(manifest.Method, "Store");
    EXPECT_EQ(manifest.Modified, "2024-01-02 03:04:05.0000000");
    EXPECT_EQ(manifest.Crc, "3A30B959");
    // The leading blank belongs to the value, so the parser must not trim what follows the
    // separator.
    EXPECT_EQ(manifest.Attributes, " -rw-r--r--");
    EXPECT_FALSE(manifest.Encrypted);

    EXPECT_EQ(listing.Header.Path, "rom.zip");
    EXPECT_EQ(listing.Header.PhysicalSize, 3706u);
    // The whole list is compared, in order: a property of an entry, such as its Size, must not end
    // up in the header. Values stay text here, while PhysicalSize above is the same 3706 as a
    // number.
    const std::vector<std::pair<std::string, std::string>> properties = {
        {"Path", "rom.zip"}, {"Type", "zip"}, {"Physical Size", "3706"}};
    EXPECT_EQ(listing.Header.Properties, properties);

    const auto commented = ParseListing(Lines(TranscriptText("comment")));
    EXPECT_EQ(commented.Header.Properties.back().first, "Comment");
    // A comment of several lines is one property, with its lines joined as they are in
    // Header.Comment.
    EXPECT_EQ(commented.Header.Properties.back().second, commented.Header.Comment);
}

TEST(LineSplitter, GivesTheSameLinesWhateverThePieces) {
    const std::string text = TranscriptText("names");
    const auto whole = Lines(text);
    // Pieces of one byte also cut through the multi-byte letters in these names, so the splitter
    // may look at nothing but line feeds.
    for (size_t piece : {1u, 2u, 7u, 4096u}) {
        std::vector<std::string> lines;
        LineSplitter splitter([&lines](std::string_view line) { lines.emplace_back(line); });
        // Each piece is a temporary string that is gone after the call, so an unfinished line has
        // to be kept by the splitter itself until the rest arrives.
        for (size_t at = 0; at < text.size(); at += piece) splitter.Feed(text.substr(at, piece));
        splitter.Finish();
        EXPECT_EQ(lines, whole) << "pieces of " << piece;
    }
    // A carriage return is part of a name; the last line needs no line feed.
    std::vector<std::string> lines;
    LineSplitter splitter([&lines](std::string_view line) { lines.emplace_back(line); });
    // Gives "a\r" at the first line feed and an empty line at the second; "last" comes out only
    // with Finish.
    splitter.Feed("a\r\n\nlast");
    splitter.Finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"a\r", "", "last"}));
}

// A listing's lines, as the archiver prints them, for count entries named by index.
void FeedEntries(ListingParser& parser, int count, int firstIndex = 0) {
    for (int i = firstIndex; i < firstIndex + count; ++i) {
        parser.FeedLine("Path = system/app/App" + std::to_string(i) + ".apk");
        parser.FeedLine("Folder = -");
        parser.FeedLine("Size = " + std::to_string(i));
        parser.FeedLine("Modified = 2024-01-02 03:04:05");
        parser.FeedLine("Method = Deflate");
        // The blank line ends the block. Without it the last entry fed would still be open when
        // the caller counts the entries before Finish.
        parser.FeedLine("");
    }
}

TEST(ListingParser, HandsOnEachEntryAsSoonAsItsBlockEnds) {
    int handed = 0;
    std::uint64_t lastSize = 0;
    ListingParser parser([&](const ArchiveEntry& entry) {
        ++handed;
        // Size is optional, and reading it unchecked is fine only because FeedEntries gives every
        // block a Size line.
        lastSize = *entry.Size;
    });
    for (const char* line :
         {"", "7-Zip banner", "", "--", "Path = big.zip", "Type = zip", "", "----------"}) {
        parser.FeedLine(line);
    }
    FeedEntries(parser, 60000);
    // Counted before Finish on purpose: a parser that collected everything and handed it on at the
    // end would show 0 here. Indexes run from 0 to 59999, hence the last size.
    EXPECT_EQ(handed, 60000) << "every entry before the listing ended";
    EXPECT_EQ(lastSize, 59999u);
    parser.Finish();
    EXPECT_EQ(parser.EntryCount(), 60000u);
    EXPECT_TRUE(parser.Opened());
}

TEST(ListingParser, ACommentHoldsBackOnlyAsMuchAsACommentCanReach) {
    Paths paths;
    ListingParser parser([&](const ArchiveEntry& entry) { paths.push_back(entry.Path); });
    for (const char* line :
         {"--", "Path = x.zip", "Comment = ", "{", "text", "}", "", "----------"}) {
        parser.FeedLine(line);
    }
    // Entries after a "}" wait only while a later "}" could still close the comment. Each
    // entry takes more than 50 bytes of lines, so these reach well beyond.
    const int enough = static_cast<int>(kMultiLineValueLimit / 50);
    // The lines of one entry come to about 90 bytes, so this feeds well over kMultiLineValueLimit,
    // and the first entries must be released while the listing is still running.
    FeedEntries(parser, enough);
    EXPECT_GT(paths.size(), 0u) << "held back beyond the reach of a comment";
    // A stray "}" that far on no longer swallows what came before it.
    parser.FeedLine("}");
    FeedEntries(parser, 1, enough);
    parser.Finish();
    // The entries before the stray "}" plus the one after it, each handed on exactly once.
    EXPECT_EQ(paths.size(), static_cast<size_t>(enough + 1));
    EXPECT_EQ(parser.Header().Comment, "text");
}

TEST(ListingParser, TakesOnlyBlocksWithAPathForEntries) {
    // The block with Size = 3 has no path and is dropped. A second Path line starts a new entry
    // even without a blank line before it, and the size of 4 stays with real.txt instead of
    // carrying over to next.txt. The closing "Errors: 1" makes no entry.
    const auto listing =
        ParseListing({"--", "Path = a.zip", "", "----------", "Size = 3", "Folder = -", "",
                      "Path = real.txt", "Size = 4", "Path = next.txt", "", "", "Errors: 1"});
    ASSERT_EQ(listing.Entries.size(), 2u);
    EXPECT_EQ(listing.Entries[0].Path, "real.txt");
    EXPECT_EQ(listing.Entries[0].Size, 4u);
    EXPECT_EQ(listing.Entries[1].Path, "next.txt");
    EXPECT_EQ(listing.Entries[1].Size, std::nullopt);
}

}  // namespace
}  // namespace tolvin
