// Sparse images expanded as fastboot would flash them, checked against Debian's img2simg and
// simg2img.
#include "engine/image/sparse_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/image/partition_bound.h"
#include "engine/os/stop_signal.h"
#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::AllocatedBytes;
using testing::ChildEnd;
using testing::ReadFile;
using testing::RunTool;
using testing::RunWithFileSizeLimit;
using testing::SparseChunk;
using testing::SparseImageBytes;
using testing::TempDir;
using testing::WriteFile;

// 64 blocks: data, a hole, a run of one repeated word (a fill chunk), data at the very end.
std::string PlainImage() {
    // Starts as 262144 zero bytes; whatever is not written below stays a hole: blocks 5 to 19 and
    // 40 to 62.
    std::string image(64 * 4096, '\0');
    // The pattern repeats every 23 bytes, which is no multiple of 4, so neighbouring words differ
    // and these five blocks have to be stored as raw data.
    for (size_t i = 0; i < 5 * 4096; ++i) image[i] = static_cast<char>('a' + i % 23);
    // Blocks 20 to 39 repeat one 4-byte word, the unit a fill chunk stores.
    for (size_t i = 20 * 4096; i < 40 * 4096; i += 4) image.replace(i, 4, "\x12\x34\x56\x78", 4);
    // Five bytes near the end of block 63 keep the image from ending in a hole, so losing the last
    // block would be noticed.
    image.replace(image.size() - 100, 5, "tail!");
    return image;
}

TEST(ExpandSparseImage, GivesBackThePlainImageByteForByte) {
    TempDir dir;
    const std::string plain = PlainImage();
    WriteFile(dir.Path() + "plain.img", plain);
    ASSERT_EQ(RunTool("img2simg", {dir.Path() + "plain.img", dir.Path() + "sparse.img"}), 0);
    // Shows that the tool did leave something out; otherwise the expansion would have no holes or
    // fills to restore.
    ASSERT_LT(std::filesystem::file_size(dir.Path() + "sparse.img"), plain.size());

    ASSERT_EQ(ExpandSparseImage(dir.Path() + "sparse.img", dir.Path() + "out.img", nullptr),
              ImageStatus::Ok);
    EXPECT_TRUE(ReadFile(dir.Path() + "out.img") == plain);
    // The other tool expands the same sparse file, so the result is held against its reading of
    // the format and not just against the source.
    ASSERT_EQ(RunTool("simg2img", {dir.Path() + "sparse.img", dir.Path() + "tool.img"}), 0);
    EXPECT_TRUE(ReadFile(dir.Path() + "tool.img") == ReadFile(dir.Path() + "out.img"));
}

TEST(ExpandSparseImage, DamagedInputIsToldAndAStopEndsIt) {
    TempDir dir;
    WriteFile(dir.Path() + "plain.img", PlainImage());
    ASSERT_EQ(RunTool("img2simg", {dir.Path() + "plain.img", dir.Path() + "sparse.img"}), 0);
    const std::string sparse = ReadFile(dir.Path() + "sparse.img");
    struct Case {
        const char* what;
        std::string bytes;
        ImageStatus status;
    };
    std::string badMagic = sparse;
    badMagic[0] = 'X';
    std::string badChunk = sparse;
    // The file header is 28 bytes long and the type is stored low byte first, so the type becomes
    // 0xCA58, which no chunk uses.
    badChunk[28] = 'X';  // the first chunk's type
    // Ten bytes are fewer than the header's 28, and the half file ends before its chunks do; both
    // count as short data. A wrong magic or chunk type counts as damage.
    const Case cases[] = {
        {"cut short", sparse.substr(0, sparse.size() / 2), ImageStatus::DataShort},
        {"no header", sparse.substr(0, 10), ImageStatus::DataShort},
        {"not sparse", badMagic, ImageStatus::DataDamaged},
        {"unknown chunk", badChunk, ImageStatus::DataDamaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir.Path() + "in.img", c.bytes);
        EXPECT_EQ(ExpandSparseImage(dir.Path() + "in.img", dir.Path() + "out.img", nullptr),
                  c.status);
    }
    StopSignal stop;
    // The input is the undamaged image, so Stopped can come only from the signal.
    stop.RequestStop();
    EXPECT_EQ(ExpandSparseImage(dir.Path() + "sparse.img", dir.Path() + "out.img", &stop),
              ImageStatus::Stopped);
}

// A few hundred bytes can claim terabytes: such images are refused from their headers, with
// nothing written. Run where no file may grow past 1 MiB, in case one got through.
TEST(ExpandSparseImage, HeadersThatClaimTooMuchAreRefusedBeforeWriting) {
    TempDir dir;
    const std::string word("\x01\x02\x03\x04", 4);
    const std::string zero(4, '\0');
    // Two separate limits: this one caps the blocks an image may have, as a partition of 64 blocks
    // would, and room caps the bytes that may be written.
    PartitionBound small;
    small.MaxBlocks = 64;
    PartitionBound room;
    room.RoomBytes = 1 << 20;
    struct Case {
        const char* what;
        std::string image;
        PartitionBound bound;
        ImageStatus status;
    };
    // Each image has a block total in its header and then chunks of type, blocks and payload.
    // 2^32-1 blocks of 4096 bytes are nearly 16 TiB. 65 blocks are one more than small allows. 512
    // filled blocks need 2 MiB where room has 1. The last header promises 4 blocks and its chunk
    // covers 8.
    const Case cases[] = {
        {"a fill of 2^32-1 blocks",
         SparseImageBytes(0xFFFFFFFF, {{0xCAC2, 0xFFFFFFFF, word}}),
         {},
         ImageStatus::OutOfBounds},
        {"a zero fill of 2^32-1 blocks",
         SparseImageBytes(0xFFFFFFFF, {{0xCAC2, 0xFFFFFFFF, zero}}),
         {},
         ImageStatus::OutOfBounds},
        {"one block past the cap",
         SparseImageBytes(static_cast<std::uint32_t>(kMaxImageBlocks + 1), {{0xCAC3, 1, ""}}),
         {},
         ImageStatus::OutOfBounds},
        {"longer than the partition", SparseImageBytes(65, {{0xCAC3, 65, ""}}), small,
         ImageStatus::OutOfBounds},
        {"a fill larger than the room", SparseImageBytes(512, {{0xCAC2, 512, word}}), room,
         ImageStatus::DiskFull},
        {"chunks past the header's length",
         SparseImageBytes(4, {{0xCAC3, 8, ""}}),
         {},
         ImageStatus::ImageTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir.Path() + "in.img", c.image);
        // The expansion runs in a child process, so the size limit does not touch the test itself.
        // The status travels back as the exit code, which is why it is cast to int.
        const ChildEnd end = RunWithFileSizeLimit(1 << 20, 60, [&] {
            return static_cast<int>(
                ExpandSparseImage(dir.Path() + "in.img", dir.Path() + "out.img", nullptr, c.bound));
        });
        // Growing a file past the limit would end the child by a signal, so a normal exit has to
        // be established before its code means anything.
        ASSERT_TRUE(end.Exited) << "signal " << end.Signal;
        EXPECT_EQ(end.Code, static_cast<int>(c.status));
        EXPECT_FALSE(std::filesystem::exists(dir.Path() + "out.img"));
    }
}

TEST(ExpandSparseImage, ZeroFillsAndZeroDataStayHoles) {
    TempDir dir;
    // One raw chunk of two blocks, the first all zeros: a hole has to be found inside data, not
    // just in zero fills.
    const std::string data = std::string(4096, '\0') + std::string(4096, 'A');
    // Blocks 0 to 8191 are a zero fill, 8192 is zero data, 8193 is the letter A, 8194 to 8198 are
    // don't-care and 8199 is filled with Z: 8192 + 2 + 5 + 1 = 8200.
    WriteFile(dir.Path() + "in.img", SparseImageBytes(8200, {{0xCAC2, 8192, std::string(4, '\0')},
                                                             {0xCAC1, 2, data},
                                                             {0xCAC3, 5, ""},
                                                             {0xCAC2, 1, "ZZZZ"}}));
    ASSERT_EQ(ExpandSparseImage(dir.Path() + "in.img", dir.Path() + "out.img", nullptr),
              ImageStatus::Ok);
    // Two blocks, 8 KiB, hold real data in a file of about 32 MiB. The limit of 64 KiB leaves the
    // file system some slack but no room for written zeros.
    EXPECT_LE(AllocatedBytes(dir.Path() + "out.img"), 64u * 1024);
    const std::string out = ReadFile(dir.Path() + "out.img");
    // Checked first because substr throws when its start lies past the end of the string.
    ASSERT_EQ(out.size(), 8200u * 4096);
    EXPECT_EQ(out.substr(8193 * 4096, 4096), std::string(4096, 'A'));
    EXPECT_EQ(out.substr(8199 * 4096), std::string(4096, 'Z'));
    ASSERT_EQ(RunTool("simg2img", {dir.Path() + "in.img", dir.Path() + "tool.img"}), 0);
    EXPECT_TRUE(ReadFile(dir.Path() + "tool.img") == out);
}

TEST(ExpandSparseImage, ALinkAtTheTargetIsReplacedNotFollowed) {
    TempDir dir;
    WriteFile(dir.Path() + "plain.img", PlainImage());
    ASSERT_EQ(RunTool("img2simg", {dir.Path() + "plain.img", dir.Path() + "sparse.img"}), 0);
    WriteFile(dir.Path() + "victim", "keep me");
    // The output path already exists, as a link to a file that must not change.
    std::filesystem::create_symlink(dir.Path() + "victim", dir.Path() + "out.img");
    ASSERT_EQ(ExpandSparseImage(dir.Path() + "sparse.img", dir.Path() + "out.img", nullptr),
              ImageStatus::Ok);
    // Writing through the link would have replaced this text with the image.
    EXPECT_EQ(ReadFile(dir.Path() + "victim"), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.Path() + "out.img"));
}

// Written back sparse, an image comes out of Debian's simg2img byte for byte, its repeated
// words and holes as fill chunks, so the file is far smaller than the image.
TEST(WriteSparseImage, DebiansToolExpandsItToTheSameBytes) {
    TempDir dir;
    std::string plain = PlainImage();
    // Blocks 64 to 95 are written to the file as zeros, while those added by truncate below are
    // never written, so the writer meets both kinds of empty block.
    plain.resize(96 * 4096, '\0');  // a hole at the end: the file is longer than its data
    WriteFile(dir.Path() + "plain.img", plain);
    // Lengthens the file to 256 blocks without writing anything.
    ASSERT_EQ(::truncate((dir.Path() + "plain.img").c_str(), 256 * 4096), 0);
    // Brings the expected bytes to the same length, since a hole reads as zeros.
    plain.resize(256 * 4096, '\0');

    ASSERT_EQ(WriteSparseImage(dir.Path() + "plain.img", dir.Path() + "sparse.img", nullptr),
              ImageStatus::Ok);
    // The image has six blocks of plain data, five at the start and one with the tail, which is 24
    // KiB. The limit of 32 KiB leaves the rest for headers and fills.
    EXPECT_LT(std::filesystem::file_size(dir.Path() + "sparse.img"), 8 * 4096u);
    ASSERT_EQ(RunTool("simg2img", {dir.Path() + "sparse.img", dir.Path() + "tool.img"}), 0);
    EXPECT_TRUE(ReadFile(dir.Path() + "tool.img") == plain);
    // The third path is a work file for the check, which must be gone again afterwards.
    EXPECT_EQ(CheckSparseImage(dir.Path() + "sparse.img", dir.Path() + "plain.img",
                               dir.Path() + "check.img", nullptr),
              ImageStatus::Ok);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "check.img"));
}

// The chunk types of a sparse image, in order, each with its blocks: "raw 3", "fill 2", ...
std::vector<std::string> ChunksOf(const std::string& bytes) {
    // Reads a number stored low byte first. The cast to unsigned char keeps bytes above 0x7F from
    // spreading sign bits over the higher ones.
    auto le = [&bytes](std::size_t at, int width) {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
        }
        return value;
    };
    std::vector<std::string> chunks;
    // The chunks begin right after the 28-byte file header, which bytes must hold in full.
    std::size_t at = 28;
    // The number of chunks is stored at offset 20. The second condition ends the walk if a 12-byte
    // chunk header would no longer fit.
    for (std::uint64_t i = 0; i < le(20, 4) && at + 12 <= bytes.size(); ++i) {
        const auto type = le(at, 2);
        // Anything that is neither raw nor fill is called "dontcare", so another type would be
        // listed under that name.
        const std::string name = type == 0xCAC1 ? "raw" : type == 0xCAC2 ? "fill" : "dontcare";
        chunks.push_back(name + " " + std::to_string(le(at + 4, 4)));
        // The size at offset 8 includes the chunk's own header, so it leads straight to the next
        // chunk: a raw chunk of one block moves on by 12 + 4096 = 4108.
        at += le(at + 8, 4);
    }
    return chunks;
}

// Holes the caller says nothing reads become don't-care chunks; other holes and every block
// with data stay what they were, so the image still expands to the same bytes.
TEST(WriteSparseImage, HolesNothingReadsBecomeDontCareChunks) {
    TempDir dir;
    std::string plain(8 * 4096, '\0');
    // Words next to each other differ, so block 0 must be stored raw and cannot become a fill.
    for (std::size_t i = 0; i < 4096; ++i) plain[i] = static_cast<char>(i * 7);
    // Writes block 0 alone; the truncate below adds the other seven as a hole.
    WriteFile(dir.Path() + "plain.img", plain.substr(0, 4096));
    ASSERT_EQ(::truncate((dir.Path() + "plain.img").c_str(), 8 * 4096), 0);

    // Blocks 0 (data) to 5 are free; 1..5 are holes of them, 6 and 7 holes that stay zeros.
    ASSERT_EQ(WriteSparseImage(dir.Path() + "plain.img", dir.Path() + "sparse.img", nullptr,
                               RangeSet({{0, 6}})),
              ImageStatus::Ok);
    // Being listed as free is not enough: block 0 holds data and stays raw. Being a hole is not
    // enough either: blocks 6 and 7 are not listed and become a zero fill.
    EXPECT_EQ(ChunksOf(ReadFile(dir.Path() + "sparse.img")),
              (std::vector<std::string>{"raw 1", "dontcare 5", "fill 2"}));
    ASSERT_EQ(RunTool("simg2img", {dir.Path() + "sparse.img", dir.Path() + "tool.img"}), 0);
    // Don't-care blocks are skipped by the tool, and in a new file what is skipped reads as zeros,
    // so the bytes still match.
    EXPECT_TRUE(ReadFile(dir.Path() + "tool.img") == plain);

    RangeSet dontCare;
    ASSERT_EQ(ExpandSparseImage(dir.Path() + "sparse.img", dir.Path() + "again.img", nullptr, {},
                                &dontCare),
              ImageStatus::Ok);
    // The expansion reports the don't-care blocks through its last argument. The end is left out,
    // so 1 to 6 means blocks 1 to 5; the zero fill after them is not reported.
    EXPECT_EQ(dontCare.Ranges(), (std::vector<BlockRange>{{1, 6}}));
}

TEST(WriteSparseImage, TheCheckFindsAByteThatDiffersAndLengthsThatAreNoBlocksAreRefused) {
    TempDir dir;
    WriteFile(dir.Path() + "plain.img", PlainImage());
    ASSERT_EQ(WriteSparseImage(dir.Path() + "plain.img", dir.Path() + "sparse.img", nullptr),
              ImageStatus::Ok);
    std::string changed = PlainImage();
    // One byte in the first raw block turns from 'd' to 'X' while the length stays the same, so
    // the check has to compare contents to find it.
    changed[3] = 'X';
    WriteFile(dir.Path() + "changed.img", changed);
    EXPECT_EQ(CheckSparseImage(dir.Path() + "sparse.img", dir.Path() + "changed.img",
                               dir.Path() + "check.img", nullptr),
              ImageStatus::DataDamaged);

    // One byte more than a block. The sparse format counts in whole blocks and could not give this
    // length back.
    WriteFile(dir.Path() + "odd.img", std::string(4097, 'o'));
    EXPECT_EQ(WriteSparseImage(dir.Path() + "odd.img", dir.Path() + "odd.simg", nullptr),
              ImageStatus::ImageTooLarge);
    // The refusal must not leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "odd.simg"));
}

}  // namespace
}  // namespace tolvin::block
