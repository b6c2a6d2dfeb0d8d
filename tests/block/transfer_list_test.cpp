// Transfer lists of full block updates: reading versions 1 to 4, refusing incremental ones,
// writing new ones, and the bounds a partition's lists are held to.
#include "engine/image/transfer_list.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/image/partition_bound.h"

namespace tolvin::block {
namespace {

// The text is a count of numbers followed by that many, taken in pairs as begin and end, with the
// end outside the range. "4,0,1,5,7" is therefore 1 + 2 = 3 blocks.
TEST(RangeSet, ParsesOnlyWellFormedText) {
    struct Case {
        const char* text;
        bool valid;
        std::uint64_t blocks;
    };
    // The refused texts cover an empty range, a reversed one, an odd count, a count above or below
    // the numbers given, a count of zero, no text, a letter, a trailing comma and a blank.
    const Case cases[] = {
        {"2,0,10", true, 10},    {"4,0,1,5,7", true, 3}, {"2,10,10", false, 0},
        {"2,10,5", false, 0},    {"3,0,1,2", false, 0},  {"4,0,1", false, 0},
        {"2,0,1,5,6", false, 0}, {"0", false, 0},        {"", false, 0},
        {"2,0,x", false, 0},     {"2,0,1,", false, 0},   {"2, 0,1", false, 0},
    };
    for (const auto& c : cases) {
        auto set = RangeSet::Parse(c.text);
        EXPECT_EQ(set.has_value(), c.valid) << c.text;
        if (set) {
            EXPECT_EQ(set->BlockCount(), c.blocks) << c.text;
            // An accepted text has to come back unchanged, so parsing neither sorts nor merges
            // ranges that are already in order.
            EXPECT_EQ(set->ToString(), c.text);
        }
    }
}

// The ranges of a are out of order, and 0 to 10 overlaps 5 to 12. Sorted and merged they are 0 to
// 12 and 20 to 30, and the results below are those of the merged set against 8 to 22.
TEST(RangeSet, SetOperationsWorkOnUnsortedOverlappingInput) {
    const RangeSet a({{20, 30}, {0, 10}, {5, 12}});
    const RangeSet b({{8, 22}});
    EXPECT_EQ(a.Normalized(), RangeSet({{0, 12}, {20, 30}}));
    EXPECT_EQ(a.Subtract(b), RangeSet({{0, 8}, {22, 30}}));
    EXPECT_EQ(a.Intersect(b), RangeSet({{8, 12}, {20, 22}}));
    EXPECT_EQ(a.Union(b), RangeSet({{0, 30}}));
    EXPECT_EQ(RangeSet({{0, 10}}).Subtract(RangeSet({{0, 10}})), RangeSet());
    // The highest end, not the end of the last range listed, which is 12.
    EXPECT_EQ(a.EndBlock(), 30u);
}

// Order matters because it says which data goes to which block. The first piece takes the 100
// blocks from 5000 and then 924 of the next range to reach 1024; the second takes 924 to 1948; the
// last has the 52 left over.
TEST(RangeSet, SplitKeepsOrderAndCutsAtTheLimit) {
    const RangeSet set({{5000, 5100}, {0, 2000}});
    const auto pieces = set.Split(1024);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], RangeSet({{5000, 5100}, {0, 924}}));
    EXPECT_EQ(pieces[1], RangeSet({{924, 1948}}));
    EXPECT_EQ(pieces[2], RangeSet({{1948, 2000}}));
}

TEST(ParseTransferList, ReadsEveryVersionsHeaderAndCommands) {
    struct Case {
        const char* text;
        int version;
        std::uint64_t total;
        std::uint64_t stash;
    };
    // Version 1 has two header lines, the version and the block total. From version 2 on, two
    // stash lines follow. The third case also has CRLF line ends and a stash count other than
    // zero, and the fourth ends with a blank line.
    const Case cases[] = {
        {"1\n12\nerase 2,0,20\nnew 2,0,10\nzero 2,10,12\n", 1, 12, 0},
        {"2\n12\n0\n0\nerase 2,0,20\nnew 2,0,10\nzero 2,10,12\n", 2, 12, 0},
        {"3\r\n12\r\n1\r\n5\r\nerase 2,0,20\r\nnew 2,0,10\r\nzero 2,10,12\r\n", 3, 12, 1},
        {"4\n12\n0\n0\nerase 2,0,20\nnew 2,0,10\nzero 2,10,12\n\n", 4, 12, 0},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseTransferList(c.text);
        ASSERT_TRUE(parsed.Ok()) << c.text;
        EXPECT_EQ(parsed.List.Version, c.version);
        EXPECT_EQ(parsed.List.TotalBlocks, c.total);
        EXPECT_EQ(parsed.List.StashEntries, c.stash);
        ASSERT_EQ(parsed.List.Commands.size(), 3u);
        EXPECT_EQ(parsed.List.Commands[0].Kind, TransferCommandKind::Erase);
        EXPECT_EQ(parsed.List.Blocks(TransferCommandKind::New), RangeSet({{0, 10}}));
        // Blocks 0 to 10 from `new` and 10 to 12 from `zero` give the 12 in the header. EndBlock
        // also counts the erase, hence 20.
        EXPECT_EQ(parsed.List.WrittenBlocks(), RangeSet({{0, 12}}));
        EXPECT_EQ(parsed.List.EndBlock(), 20u);
    }
}

// A refusal gives the kind of error, the line counted from 1, and the command where one was
// reached. Empty text has no line and gives 0.
TEST(ParseTransferList, RefusesIncrementalAndMalformedLists) {
    struct Case {
        const char* text;
        TransferListError error;
        size_t line;
        const char* command;
    };
    const Case cases[] = {
        {"4\n10\n0\n0\nnew 2,0,5\nmove abc 2,0,5 5 2,5,10\n", TransferListError::Incremental, 6,
         "move"},
        {"4\n10\n1\n5\nstash abc 2,0,5\n", TransferListError::Incremental, 5, "stash"},
        {"3\n10\n0\n0\nbsdiff 0 10 a b 2,0,5 5 2,5,10\n", TransferListError::Incremental, 5,
         "bsdiff"},
        {"4\n10\n0\n0\nimgdiff 0 10 a b 2,0,5 5 2,5,10\n", TransferListError::Incremental, 5,
         "imgdiff"},
        {"4\n10\n0\n0\nfree abc\n", TransferListError::Incremental, 5, "free"},
        {"1\n10\nmove 2,0,5 2,5,10\n", TransferListError::Incremental, 3, "move"},
        {"", TransferListError::Empty, 0, ""},
        {"5\n10\n0\n0\n", TransferListError::UnsupportedVersion, 1, ""},
        {"0\n10\n", TransferListError::UnsupportedVersion, 1, ""},
        {"four\n", TransferListError::BadHeader, 1, ""},
        {"4\n10\n0\n", TransferListError::BadHeader, 4, ""},
        {"4\n10\n0\n0\nnew 3,0,5,6\n", TransferListError::BadRanges, 5, "new"},
        {"4\n10\n0\n0\nzero\n", TransferListError::BadRanges, 5, "zero"},
        {"4\n10\n0\n0\nfrobnicate 2,0,1\n", TransferListError::UnknownCommand, 5, "frobnicate"},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseTransferList(c.text);
        EXPECT_EQ(parsed.Error, c.error) << c.text;
        EXPECT_EQ(parsed.Line, c.line) << c.text;
        EXPECT_EQ(parsed.Command, c.command) << c.text;
    }
}

// A full update with dm-verity ends with the command that has recovery build the hash tree;
// anything after it, or a command of another form, is refused.
TEST(ParseTransferList, ReadsTheHashTreeCommandThatEndsAVerityList) {
    // Data fills blocks 0 to 100 and the erase reaches 130, which leaves space behind the data for
    // a tree at 120 to 122.
    const std::string head = "4\n100\n0\n0\nerase 2,0,130\nnew 2,0,100\n";
    // Kept without its line break, so that ToLine can be compared with it exactly.
    const std::string tree =
        "compute_hash_tree 2,120,122 2,0,100 sha256 aabbccdd "
        "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const auto parsed = ParseTransferList(head + tree + "\n");
    ASSERT_TRUE(parsed.Ok());
    ASSERT_TRUE(parsed.List.HashTree.has_value());
    const HashTreeCommand& command = *parsed.List.HashTree;
    EXPECT_EQ(command.TreeRanges.ToString(), "2,120,122");
    EXPECT_EQ(command.SourceRanges.ToString(), "2,0,100");
    EXPECT_EQ(command.Algorithm, "sha256");
    EXPECT_EQ(command.Salt, "aabbccdd");
    EXPECT_EQ(command.ToLine(), tree);
    // The hash tree command is held in HashTree and not among Commands, so code that walks
    // Commands does not meet it.
    EXPECT_EQ(parsed.List.Commands.size(), 2u);
    // The erase ends past the tree here, at 130. In the next list the tree ends at 140 and decides
    // the end, so both are counted.
    EXPECT_EQ(parsed.List.EndBlock(), 130u);
    EXPECT_EQ(ParseTransferList(head + "compute_hash_tree 2,130,140 2,0,100 sha1 00 ab\n")
                  .List.EndBlock(),
              140u);

    // Each is appended to the same valid head, so the refusal is due to the tail. In the third,
    // blocks 90 to 95 lie inside the data at 0 to 100.
    const char* refused[] = {
        "compute_hash_tree 2,120,122 2,0,100 sha256 aabbccdd\n",               // no root
        "compute_hash_tree 4,120,121,125,126 2,0,100 sha256 aa bb\n",          // two runs
        "compute_hash_tree 2,90,95 2,0,100 sha256 aa bb\n",                    // tree over data
        "compute_hash_tree 2,120,122 2,0,100 sha256 salty bb\n",               // salt not hex
        "compute_hash_tree 2,120,122 2,0,100 sha256 aa bb\nzero 2,100,101\n",  // not last
        "compute_hash_tree 2,120,122 2,0,100 sha256 aa bb\n"
        "compute_hash_tree 2,120,122 2,0,100 sha256 aa bb\n",  // twice
    };
    for (const char* line : refused) {
        const auto bad = ParseTransferList(head + line);
        EXPECT_EQ(bad.Error, TransferListError::BadHashTree) << line;
        EXPECT_FALSE(bad.Command.empty()) << line;
    }
}

// Three sets without common blocks are written out and read back. The 2100 new and 900 zero blocks
// make the total of 3000, while the 1000 erased ones stay out of it.
TEST(FormatTransferList, WritesAListThatReadsBackInEachVersion) {
    const RangeSet erase({{3000, 4000}});
    const RangeSet fresh({{0, 1500}, {2000, 2600}});
    const RangeSet zero({{1500, 2000}, {2600, 3000}});
    for (int version = 1; version <= 4; ++version) {
        const std::string text = FormatTransferList(version, erase, fresh, zero);
        const auto parsed = ParseTransferList(text);
        ASSERT_TRUE(parsed.Ok()) << text;
        EXPECT_EQ(parsed.List.Version, version);
        EXPECT_EQ(parsed.List.TotalBlocks, 3000u);
        EXPECT_EQ(parsed.List.Blocks(TransferCommandKind::Erase), erase);
        EXPECT_EQ(parsed.List.Blocks(TransferCommandKind::New),
                  RangeSet({{0, 1500}, {2000, 2600}}));
        EXPECT_EQ(parsed.List.Blocks(TransferCommandKind::Zero), zero.Normalized());
        // Erase first; no command moves more than 1024 blocks; new data keeps its order.
        EXPECT_EQ(parsed.List.Commands.front().Kind, TransferCommandKind::Erase);
        // Collects the pieces of new data as they are listed, without sorting. The range 0 to 1500
        // has to be cut at 1024 blocks, so the comparison with fresh also needs touching pieces to
        // join into one range again.
        RangeSet newInOrder;
        for (const auto& c : parsed.List.Commands) {
            if (c.Kind != TransferCommandKind::Erase) {
                EXPECT_LE(c.Ranges.BlockCount(), 1024u);
            }
            if (c.Kind == TransferCommandKind::New) {
                for (const auto& r : c.Ranges.Ranges()) newInOrder.Append(r.Begin, r.End);
            }
        }
        EXPECT_EQ(newInOrder, fresh);
    }
    // Empty erase and zero sets write no line at all; a line with an empty range would be refused
    // on reading.
    EXPECT_EQ(FormatTransferList(4, {}, RangeSet({{0, 1}}), {}), "4\n1\n0\n0\nnew 2,0,1\n");
}

TEST(PartitionBound, TheOpListsSizeBoundsThePartitionAndTheCapBoundsEverything) {
    struct Case {
        std::optional<std::uint64_t> resizeBytes;
        std::uint64_t minBlocks;
        std::uint64_t maxBlocks;
    };
    // With no size given just the cap applies. A size of twice the cap gives a minimum above the
    // maximum, so no list can meet it. The largest 64-bit size checks that rounding up to a block
    // does not wrap to a small number.
    const Case cases[] = {
        {std::nullopt, 0, kMaxImageBlocks},
        {64 * kBlockSize, 64, 64},
        {64 * kBlockSize + 1, 64, 65},  // a size that ends inside a block keeps that block
        {0, 0, 0},
        {kMaxImageBytes * 2, kMaxImageBlocks * 2, kMaxImageBlocks},  // refused as it stands
        {std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::uint64_t>::max() / 4096, kMaxImageBlocks},
    };
    for (const auto& c : cases) {
        const PartitionBound bound = BoundFor(c.resizeBytes, ".");
        // For a missing size the message shows -1 turned unsigned, the same number as the last
        // case's size.
        EXPECT_EQ(bound.MinBlocks, c.minBlocks) << c.resizeBytes.value_or(-1);
        EXPECT_EQ(bound.MaxBlocks, c.maxBlocks) << c.resizeBytes.value_or(-1);
        EXPECT_GT(bound.RoomBytes, 0u);
    }
    // The header counts what `new` and `zero` write; erased blocks are not written.
    PartitionBound bound;
    // Holds bound by reference, so the limits changed further down apply to later calls.
    const auto check = [&](const char* text) {
        return CheckListBounds(ParseTransferList(text).List, bound);
    };
    EXPECT_EQ(check("4\n3\n0\n0\nerase 2,0,100\nnew 2,0,2\nzero 2,2,3\n"), ImageStatus::Ok);
    // Two new blocks and one zero block are 3, against a header that says 2.
    EXPECT_EQ(check("4\n2\n0\n0\nerase 2,0,100\nnew 2,0,2\nzero 2,2,3\n"),
              ImageStatus::OutOfBounds);
    // This list agrees with its header and its erase ends at 100, within the maximum. It is
    // refused because no size is both at least 101 and at most 100.
    bound.MinBlocks = 101;
    bound.MaxBlocks = 100;
    EXPECT_EQ(check("4\n3\n0\n0\nerase 2,0,100\nnew 2,0,3\n"), ImageStatus::OutOfBounds);
}

// The checked functions give an empty optional in place of a wrapped number. Each limit is tested
// from both sides: the largest value that fits, then the next step that does not.
TEST(PartitionBound, ArithmeticOnBlockNumbersNeverWraps) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(CheckedAdd(kMax - 1, 1), kMax);
    EXPECT_FALSE(CheckedAdd(kMax, 1));
    EXPECT_EQ(CheckedMul(std::uint64_t{1} << 31, std::uint64_t{1} << 32), std::uint64_t{1} << 63);
    EXPECT_FALSE(CheckedMul(std::uint64_t{1} << 32, std::uint64_t{1} << 32));
    // Block 2^52 is byte 2^64, which wraps to 0; 2^51 is past what an off_t holds.
    EXPECT_FALSE(FileOffset(std::uint64_t{1} << 52));
    // 2^51 blocks of 4096 bytes are 2^63, one more than the largest signed 64-bit offset. One
    // block less gives 2^63 - 4096, which fits.
    EXPECT_FALSE(FileOffset(std::uint64_t{1} << 51));
    EXPECT_EQ(FileOffset((std::uint64_t{1} << 51) - 1),
              static_cast<off_t>(((std::uint64_t{1} << 51) - 1) * kBlockSize));
    // The second argument replaces the block size: unit 3 of 1 byte each starts at byte 3.
    EXPECT_EQ(FileOffset(3, 1), 3);
}

}  // namespace
}  // namespace tolvin::block
