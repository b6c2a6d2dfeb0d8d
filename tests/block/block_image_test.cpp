// Partition images from transfer lists and back: block placement, holes, zeros, limits.
#include "engine/block/block_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "engine/stop_signal.h"
#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::MakeBlockPackage;
using testing::ReadFile;
using testing::ReadTransferList;
using testing::TempDir;
using testing::UnpackFiles;
using testing::WriteFile;

std::string BlockOf(char fill) {
    return std::string(kBlockSize, fill);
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
