// Partition images from transfer lists and back: block placement, holes, zeros, limits, and
// lists or disks that would make an image no disk can hold.
#include "engine/image/block_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "engine/image/sparse_image.h"
#include "engine/os/stop_signal.h"
#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::AllocatedBytes;
using testing::ChildEnd;
using testing::MakeBlockPackage;
using testing::RandomBytes;
using testing::ReadFile;
using testing::ReadTransferList;
using testing::RunWithFileSizeLimit;
using testing::SmallTmpfs;
using testing::SparseChunk;
using testing::SparseImageBytes;
using testing::TempDir;
using testing::UnpackFiles;
using testing::WriteFile;

std::string BlockOf(char fill) {
    return std::string(kBlockSize, fill);
}

UnpackResult Unpack(const std::string& listPath, const std::string& dataPath,
                    const std::string& imagePath, const PartitionBound& bound) {
    auto data = OpenDataSource(dataPath);
    if (!data) throw std::runtime_error("cannot open " + dataPath);
    return UnpackImage(ReadTransferList(listPath), *data, imagePath, bound, nullptr);
}

std::string BlockAt(const std::string& imagePath, std::uint64_t block) {
    std::string bytes(kBlockSize, '\0');
    const int fd = ::open(imagePath.c_str(), O_RDONLY);
    const ssize_t got =
        ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(block * kBlockSize));
    ::close(fd);
    return got == static_cast<ssize_t>(kBlockSize) ? bytes : std::string();
}

// A sparse image of `blocks` blocks: random data, blocks of written zeros and holes.
void MakeMixedImage(const std::string& path, std::uint64_t blocks) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(blocks * kBlockSize)), 0);
    std::mt19937_64 rng(11);
    std::string block(kBlockSize, '\0');
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const auto kind = b % 7;
        if (kind == 3 || kind == 4) continue;  // holes
        if (kind == 5) {
            block.assign(kBlockSize, '\0');  // zeros that take room in the file
        } else {
            for (auto& c : block) c = static_cast<char>(rng() & 0xff);
        }
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), static_cast<off_t>(b * kBlockSize)),
                  static_cast<ssize_t>(block.size()));
    }
    // A long run of data: more than one command's worth.
    block.assign(kBlockSize, 'D');
    for (std::uint64_t b = blocks / 2; b < blocks / 2 + 1500 && b < blocks; ++b) {
        ASSERT_EQ(::pwrite(fd, block.data(), block.size(), static_cast<off_t>(b * kBlockSize)),
                  static_cast<ssize_t>(block.size()));
    }
    ::close(fd);
}

TEST(BlockImage, RoundTripIsByteIdenticalInEveryVersionAndForm) {
    TempDir dir;
    MakeMixedImage(dir.Path() + "original.img", 4000);
    for (int version = 1; version <= 4; ++version) {
        for (const bool brotli : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(version) + (brotli ? " brotli" : " plain"));
            const std::string pkg =
                dir.Path() + "pkg" + std::to_string(version) + (brotli ? "br" : "");
            const std::string dat = brotli ? "/system.new.dat.br" : "/system.new.dat";
            MakeBlockPackage(dir.Path() + "original.img", pkg, version, brotli);
            const auto first =
                UnpackFiles(pkg + "/system.transfer.list", pkg + dat, dir.Path() + "a.img");
            ASSERT_EQ(first.Status, ImageStatus::Ok);
            EXPECT_EQ(first.ImageBlocks, 4000u);
            ASSERT_TRUE(ReadFile(dir.Path() + "a.img") == ReadFile(dir.Path() + "original.img"));

            const TransferList source = ReadTransferList(pkg + "/system.transfer.list");
            std::filesystem::create_directory(pkg + "/out");
            WriteBackRequest back;
            back.ImagePath = dir.Path() + "a.img";
            back.Source = &source;
            back.LimitBlocks = source.EndBlock();
            back.ListPath = pkg + "/out/system.transfer.list";
            back.DataPath = pkg + "/out" + dat;
            const auto written = WriteBackImage(back);
            ASSERT_EQ(written.Status, ImageStatus::Ok);
            const TransferList again = ReadTransferList(back.ListPath);
            EXPECT_EQ(again.Version, version);
            // Unchanged content gives the same list again.
            EXPECT_EQ(ReadFile(back.ListPath), ReadFile(pkg + "/system.transfer.list"));

            const auto second = UnpackFiles(back.ListPath, back.DataPath, dir.Path() + "b.img");
            ASSERT_EQ(second.Status, ImageStatus::Ok);
            EXPECT_TRUE(ReadFile(dir.Path() + "b.img") == ReadFile(dir.Path() + "a.img"));
        }
    }
}

TEST(BlockImage, PlacesNewDataInListOrderAndZeroesZeroRanges) {
    TempDir dir;
    // Data blocks A B C D E F in the .new.dat; the list puts A B at 10-11, C D at 0-1, then
    // E F at 4-5; block 4 is zeroed afterwards. Block 20 only erased: the image reaches it.
    WriteFile(dir.Path() + "l",
              "4\n7\n0\n0\nerase 2,0,21\nnew 4,10,12,0,2\nnew 2,4,6\nzero 2,4,5\n");
    WriteFile(dir.Path() + "d", BlockOf('A') + BlockOf('B') + BlockOf('C') + BlockOf('D') +
                                    BlockOf('E') + BlockOf('F'));
    ASSERT_EQ(UnpackFiles(dir.Path() + "l", dir.Path() + "d", dir.Path() + "img").Status,
              ImageStatus::Ok);
    const std::string image = ReadFile(dir.Path() + "img");
    ASSERT_EQ(image.size(), 21 * kBlockSize);
    auto at = [&](std::uint64_t b) { return image.substr(b * kBlockSize, kBlockSize); };
    EXPECT_EQ(at(10), BlockOf('A'));
    EXPECT_EQ(at(11), BlockOf('B'));
    EXPECT_EQ(at(0), BlockOf('C'));
    EXPECT_EQ(at(1), BlockOf('D'));
    EXPECT_EQ(at(4), BlockOf('\0'));
    EXPECT_EQ(at(5), BlockOf('F'));
    EXPECT_EQ(at(2), BlockOf('\0'));

    // The op list's size makes the image longer than the list reaches.
    ASSERT_EQ(UnpackFiles(dir.Path() + "l", dir.Path() + "d", dir.Path() + "img", 64).ImageBlocks,
              64u);
    EXPECT_EQ(std::filesystem::file_size(dir.Path() + "img"), 64 * kBlockSize);
}

TEST(BlockImage, ShortOrDamagedDataAndStopsEndTheUnpack) {
    TempDir dir;
    WriteFile(dir.Path() + "l", "4\n3\n0\n0\nnew 2,0,3\n");
    WriteFile(dir.Path() + "short", BlockOf('A') + BlockOf('B'));
    EXPECT_EQ(UnpackFiles(dir.Path() + "l", dir.Path() + "short", dir.Path() + "img").Status,
              ImageStatus::DataShort);
    WriteFile(dir.Path() + "bad.br", std::string(9000, 'x'));
    EXPECT_EQ(UnpackFiles(dir.Path() + "l", dir.Path() + "bad.br", dir.Path() + "img").Status,
              ImageStatus::DataDamaged);
    StopSignal stop;
    stop.RequestStop();
    WriteFile(dir.Path() + "full", BlockOf('A') + BlockOf('B') + BlockOf('C'));
    EXPECT_EQ(
        UnpackFiles(dir.Path() + "l", dir.Path() + "full", dir.Path() + "img", 0, &stop).Status,
        ImageStatus::Stopped);
}

TEST(BlockImage, WriteBackKeepsZeroesTheSourceWroteAndLeavesOtherHolesAlone) {
    TempDir dir;
    // Blocks 0-2 data, 3-4 zeroed by the source, 5-9 erased only.
    WriteFile(dir.Path() + "l", "4\n5\n0\n0\nerase 2,0,10\nnew 2,0,3\nzero 2,3,5\n");
    WriteFile(dir.Path() + "d", BlockOf('A') + BlockOf('\0') + BlockOf('C'));
    ASSERT_EQ(UnpackFiles(dir.Path() + "l", dir.Path() + "d", dir.Path() + "img").Status,
              ImageStatus::Ok);
    // A change in an erased block, as a file added later would make.
    const int fd = ::open((dir.Path() + "img").c_str(), O_RDWR);
    ASSERT_EQ(::pwrite(fd, BlockOf('N').data(), kBlockSize, 7 * kBlockSize),
              static_cast<ssize_t>(kBlockSize));
    ::close(fd);
    const TransferList source = ReadTransferList(dir.Path() + "l");
    WriteBackRequest back{dir.Path() + "img", &source,           10,
                          dir.Path() + "l2",  dir.Path() + "d2", nullptr};
    const auto written = WriteBackImage(back);
    ASSERT_EQ(written.Status, ImageStatus::Ok);
    EXPECT_EQ(written.NewBlocks, RangeSet({{0, 1}, {2, 3}, {7, 8}}));
    EXPECT_EQ(written.ZeroBlocks, RangeSet({{1, 2}, {3, 5}}));
    EXPECT_EQ(written.EraseBlocks, RangeSet({{5, 7}, {8, 10}}));
    EXPECT_EQ(ReadFile(dir.Path() + "d2"), BlockOf('A') + BlockOf('C') + BlockOf('N'));
    EXPECT_EQ(ReadFile(dir.Path() + "l2"),
              "4\n6\n0\n0\nerase 4,5,7,8,10\nnew 6,0,1,2,3,7,8\nzero 4,1,2,3,5\n");
}

TEST(BlockImage, NothingIsWrittenPastTheEndOfAFixedPartition) {
    TempDir dir;
    WriteFile(dir.Path() + "l", "4\n2\n0\n0\nnew 2,0,2\n");
    WriteFile(dir.Path() + "d", BlockOf('A') + BlockOf('B'));
    ASSERT_EQ(UnpackFiles(dir.Path() + "l", dir.Path() + "d", dir.Path() + "img").Status,
              ImageStatus::Ok);
    const TransferList source = ReadTransferList(dir.Path() + "l");
    // Longer but empty past the end: fine, and the list stays within the partition.
    ASSERT_EQ(::truncate((dir.Path() + "img").c_str(), 50 * kBlockSize), 0);
    WriteBackRequest back{dir.Path() + "img", &source,           2,
                          dir.Path() + "l2",  dir.Path() + "d2", nullptr};
    auto written = WriteBackImage(back);
    ASSERT_EQ(written.Status, ImageStatus::Ok);
    EXPECT_EQ(written.ImageBlocks, 2u);
    EXPECT_EQ(ReadTransferList(dir.Path() + "l2").EndBlock(), 2u);
    // Data past the end: refused, and no half-made files stay behind.
    const int fd = ::open((dir.Path() + "img").c_str(), O_RDWR);
    ASSERT_EQ(::pwrite(fd, "x", 1, 40 * kBlockSize + 7), 1);
    ::close(fd);
    written = WriteBackImage(back);
    EXPECT_EQ(written.Status, ImageStatus::ImageTooLarge);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "l2"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "d2"));
    // Without a bound (a logical partition) the image's own length counts.
    back.LimitBlocks = 0;
    written = WriteBackImage(back);
    ASSERT_EQ(written.Status, ImageStatus::Ok);
    EXPECT_EQ(written.ImageBlocks, 50u);
    EXPECT_EQ(written.NewBlocks, RangeSet({{0, 2}, {40, 41}}));
}

// Lists that name blocks no partition holds, or numbers that wrap when turned into bytes: each
// is refused before an image exists. They run where a file cannot grow past 1 MiB, so a list
// that got through could not fill the disk.
TEST(UnpackImage, HostileListsAreRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    const PartitionBound cap;  // no op list: the cap alone
    const PartitionBound resized = BoundFor(64 * kBlockSize, dir.Path());
    PartitionBound room;
    room.RoomBytes = 1 << 20;
    PartitionBound terabyte;
    terabyte.RoomBytes = std::uint64_t{1} << 40;
    std::string rewritten = "4\n18446744073709551615\n0\n0\n";
    for (int i = 0; i < 1024; ++i) rewritten += "new 2,0,16777216\n";
    struct Case {
        const char* what;
        std::string list;
        PartitionBound bound;
        ImageStatus status;
    };
    const Case cases[] = {
        {"a zero run whose bytes wrap", "4\n4503599627364352\n0\n0\nzero 2,6144,4503599627370496\n",
         cap, ImageStatus::OutOfBounds},
        {"data at block 2^52, whose offset wraps to 0",
         "4\n1\n0\n0\nnew 2,4503599627370496,4503599627370497\n", cap, ImageStatus::OutOfBounds},
        {"the last block a number can name",
         "4\n1\n0\n0\nnew 2,18446744073709551614,18446744073709551615\n", cap,
         ImageStatus::OutOfBounds},
        {"a zero run of 2^32 blocks", "4\n4294967296\n0\n0\nzero 2,0,4294967296\n", cap,
         ImageStatus::OutOfBounds},
        {"one block at the cap", "4\n1\n0\n0\nnew 2,16777216,16777217\n", cap,
         ImageStatus::OutOfBounds},
        {"data past the op list's size", "4\n1\n0\n0\nnew 2,64,65\n", resized,
         ImageStatus::OutOfBounds},
        {"an erase past the op list's size", "4\n1\n0\n0\nerase 2,0,65\nnew 2,0,1\n", resized,
         ImageStatus::OutOfBounds},
        {"an op list larger than the cap", "4\n1\n0\n0\nnew 2,0,1\n",
         BoundFor(kMaxImageBytes + kBlockSize, dir.Path()), ImageStatus::OutOfBounds},
        {"more written than the header says", "4\n2\n0\n0\nnew 2,0,1\nzero 2,1,3\n", cap,
         ImageStatus::OutOfBounds},
        {"zeros the header does not count", "4\n1\n0\n0\nnew 2,0,1\nzero 2,1,1000000\n", cap,
         ImageStatus::OutOfBounds},
        {"more data than the room", "4\n257\n0\n0\nnew 2,0,257\n", room, ImageStatus::DiskFull},
        {"the whole cap written again and again", rewritten, terabyte, ImageStatus::DiskFull},
    };
    WriteFile(dir.Path() + "d", BlockOf('A'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir.Path() + "l", c.list);
        const std::string image = dir.Path() + "img";
        const ChildEnd end = RunWithFileSizeLimit(1 << 20, 60, [&] {
            return static_cast<int>(
                Unpack(dir.Path() + "l", dir.Path() + "d", image, c.bound).Status);
        });
        ASSERT_TRUE(end.Exited) << "signal " << end.Signal;
        EXPECT_EQ(end.Code, static_cast<int>(c.status));
        EXPECT_FALSE(std::filesystem::exists(image));
    }
}

TEST(UnpackImage, ListsWithinTheBoundAreUnpackedAsSparseFiles) {
    TempDir dir;
    WriteFile(dir.Path() + "d", BlockOf('A'));
    // The last block below the cap: a 64 GiB image of one block of data.
    WriteFile(dir.Path() + "l", "4\n1\n0\n0\nnew 2,16777215,16777216\n");
    auto result = Unpack(dir.Path() + "l", dir.Path() + "d", dir.Path() + "img", {});
    ASSERT_EQ(result.Status, ImageStatus::Ok);
    EXPECT_EQ(result.ImageBlocks, kMaxImageBlocks);
    EXPECT_LT(AllocatedBytes(dir.Path() + "img"), 1u << 20);
    EXPECT_EQ(BlockAt(dir.Path() + "img", kMaxImageBlocks - 1), BlockOf('A'));
    // Up to the op list's size, which also sets the image's length.
    WriteFile(dir.Path() + "l", "4\n1\n0\n0\nerase 2,0,64\nnew 2,63,64\n");
    result = Unpack(dir.Path() + "l", dir.Path() + "d", dir.Path() + "img",
                    BoundFor(64 * kBlockSize, dir.Path()));
    ASSERT_EQ(result.Status, ImageStatus::Ok);
    EXPECT_EQ(std::filesystem::file_size(dir.Path() + "img"), 64 * kBlockSize);
    EXPECT_EQ(BlockAt(dir.Path() + "img", 63), BlockOf('A'));
}

// A few KiB of brotli that stand for 32 MiB of zeros, zero runs and erased blocks: none of it
// takes room, and zeros over blocks written earlier clear them.
TEST(UnpackImage, ZerosStayHolesWhateverCommandOrDataBringsThem) {
    TempDir dir;
    {
        auto sink = CreateDataSink(dir.Path() + "d.br");
        const std::string zeros(1 << 20, '\0');
        for (int i = 0; i < 32; ++i) ASSERT_TRUE(sink->Write(zeros.data(), zeros.size()));
        const std::string tail = BlockOf('A') + BlockOf('B') + BlockOf('C') + BlockOf('\0');
        ASSERT_TRUE(sink->Write(tail.data(), tail.size()));
        ASSERT_TRUE(sink->Finish());
    }
    ASSERT_LT(std::filesystem::file_size(dir.Path() + "d.br"), 64u * 1024);
    // 8192 zero blocks and A at 8192; B and C at 9000 and 9001, then zeroed by a `zero` run and
    // by zero data; erased blocks all around.
    WriteFile(dir.Path() + "l",
              "4\n8697\n0\n0\nerase 2,0,10000\nnew 2,0,8193\nnew 2,9000,9002\nzero 2,8500,9001\n"
              "new 2,9001,9002\n");
    const auto result = Unpack(dir.Path() + "l", dir.Path() + "d.br", dir.Path() + "img", {});
    ASSERT_EQ(result.Status, ImageStatus::Ok);
    EXPECT_EQ(std::filesystem::file_size(dir.Path() + "img"), 10000 * kBlockSize);
    EXPECT_LE(AllocatedBytes(dir.Path() + "img"), 64u * 1024);
    EXPECT_EQ(BlockAt(dir.Path() + "img", 8192), BlockOf('A'));
    for (std::uint64_t zero : {0u, 4000u, 8191u, 9000u, 9001u, 9999u}) {
        EXPECT_EQ(BlockAt(dir.Path() + "img", zero), BlockOf('\0')) << zero;
    }
    const int fd = ::open((dir.Path() + "img").c_str(), O_RDONLY);
    EXPECT_EQ(::lseek(fd, 0, SEEK_DATA), static_cast<off_t>(8192 * kBlockSize));
    ::close(fd);
}

// A disk that fills up is told as such, not as damaged data, by every writer of images, and
// nothing half-written stays. The disk is a 1 MiB tmpfs where the test may mount one; else a
// 1 MiB file-size limit stands in for it (EFBIG, told the same way).
TEST(UnpackImage, AFullDiskIsToldApartFromDamagedData) {
    TempDir dir;
    SmallTmpfs small(dir.Path() + "small/", 1 << 20);
    const std::string target = small.Mounted() ? dir.Path() + "small/" : dir.Path() + "big/";
    std::filesystem::create_directories(target);
    // 2 MiB that no file system compresses away.
    const std::string data = RandomBytes(512 * kBlockSize, 5);
    WriteFile(dir.Path() + "d", data);
    WriteFile(dir.Path() + "l", "4\n512\n0\n0\nnew 2,0,512\n");
    WriteFile(dir.Path() + "image", data);
    const TransferList source = ReadTransferList(dir.Path() + "l");
    WriteFile(dir.Path() + "sparse", SparseImageBytes(512, {{0xCAC1, 512, data}}));

    struct Case {
        const char* what;
        std::function<ImageStatus()> run;
        std::vector<std::string> outputs;
    };
    const Case cases[] = {
        {"unpack, room told up front",
         [&] {
             return Unpack(dir.Path() + "l", dir.Path() + "d", target + "img",
                           BoundFor(std::nullopt, target))
                 .Status;
         },
         {target + "img"}},
        {"unpack, disk full on the way",
         [&] { return Unpack(dir.Path() + "l", dir.Path() + "d", target + "img", {}).Status; },
         {target + "img"}},
        {"write-back",
         [&] {
             WriteBackRequest back{dir.Path() + "image", &source,      512,
                                   target + "l",         target + "d", nullptr};
             return WriteBackImage(back).Status;
         },
         {target + "l", target + "d"}},
        {"sparse image",
         [&] { return ExpandSparseImage(dir.Path() + "sparse", target + "img", {}); },
         {target + "img"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Above the tmpfs's size, so that the tmpfs fills first where there is one.
        const std::uint64_t limit = small.Mounted() ? 64 << 20 : 1 << 20;
        const ChildEnd end =
            RunWithFileSizeLimit(limit, 60, [&] { return static_cast<int>(c.run()); });
        ASSERT_TRUE(end.Exited) << "signal " << end.Signal;
        if (end.Code == 125) GTEST_SKIP() << "no file-size limit could be set";
        EXPECT_EQ(end.Code, static_cast<int>(ImageStatus::DiskFull));
        for (const auto& output : c.outputs)
            EXPECT_FALSE(std::filesystem::exists(output)) << output;
    }
}

// However far the source list's runs reach, the list written back covers the image alone, and
// an image past the cap is not turned into a list at all.
TEST(BlockImage, WriteBackKeepsItsListWithinTheImage) {
    TempDir dir;
    WriteFile(dir.Path() + "img", BlockOf('A'));
    ASSERT_EQ(::truncate((dir.Path() + "img").c_str(), 10 * kBlockSize), 0);
    TransferList source;
    source.Commands = {{TransferCommandKind::Erase, RangeSet({{0, std::uint64_t{1} << 40}})},
                       {TransferCommandKind::Zero, RangeSet({{0, std::uint64_t{1} << 32}})}};
    WriteBackRequest back{dir.Path() + "img", &source,           10,
                          dir.Path() + "l2",  dir.Path() + "d2", nullptr};
    auto written = WriteBackImage(back);
    ASSERT_EQ(written.Status, ImageStatus::Ok);
    EXPECT_EQ(written.ZeroBlocks, RangeSet({{1, 10}}));
    EXPECT_TRUE(written.EraseBlocks.Empty());
    EXPECT_EQ(ReadFile(dir.Path() + "l2"), "4\n10\n0\n0\nnew 2,0,1\nzero 2,1,10\n");

    ASSERT_EQ(
        ::truncate((dir.Path() + "img").c_str(), static_cast<off_t>(kMaxImageBytes + kBlockSize)),
        0);
    back.LimitBlocks = 0;
    written = WriteBackImage(back);
    EXPECT_EQ(written.Status, ImageStatus::OutOfBounds);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "l2"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "d2"));
}

TEST(OpList, ResizeLineIsReadAndReplaced) {
    const std::string ops =
        "# Remove all existing dynamic partitions and groups\nremove_all_groups\n"
        "add_group main 4294967296\nadd system main\nadd system_ext main\n"
        "resize system_ext 104857600\nresize system 2147483648\nresize vendor 1000\n";
    EXPECT_EQ(ResizeBytes(ops, "system"), 2147483648u);
    EXPECT_EQ(ResizeBytes(ops, "system_ext"), 104857600u);
    EXPECT_FALSE(ResizeBytes(ops, "product"));
    const auto changed = WithResizeBytes(ops, "system", 3221225472u);
    ASSERT_TRUE(changed);
    EXPECT_EQ(ResizeBytes(*changed, "system"), 3221225472u);
    EXPECT_EQ(ResizeBytes(*changed, "system_ext"), 104857600u);
    EXPECT_EQ(changed->size(), ops.size());
    EXPECT_FALSE(WithResizeBytes(ops, "product", 1));
    EXPECT_EQ(WithResizeBytes("resize system 1", "system", 22), "resize system 22");
}

}  // namespace
}  // namespace tolvin::block
