// Sparse images expanded as fastboot would flash them, checked against Debian's img2simg and
// simg2img.
#include "engine/block/sparse_image.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/stop_signal.h"
#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::ReadFile;
using testing::RunTool;
using testing::TempDir;
using testing::WriteFile;

// 64 blocks: data, a hole, a run of one repeated word (a fill chunk), data at the very end.
std::string PlainImage() {
    std::string image(64 * 4096, '\0');
    for (size_t i = 0; i < 5 * 4096; ++i) image[i] = static_cast<char>('a' + i % 23);
    for (size_t i = 20 * 4096; i < 40 * 4096; i += 4) image.replace(i, 4, "\x12\x34\x56\x78", 4);
    image.replace(image.size() - 100, 5, "tail!");
    return image;
}

TEST(ExpandSparseImage, GivesBackThePlainImageByteForByte) {
    TempDir dir;
    const std::string plain = PlainImage();
    WriteFile(dir.Path() + "plain.img", plain);
    ASSERT_EQ(RunTool("img2simg", {dir.Path() + "plain.img", dir.Path() + "sparse.img"}), 0);
    ASSERT_LT(std::filesystem::file_size(dir.Path() + "sparse.img"), plain.size());

    ASSERT_EQ(ExpandSparseImage(dir.Path() + "sparse.img", dir.Path() + "out.img", nullptr),
              ImageStatus::Ok);
    EXPECT_TRUE(ReadFile(dir.Path() + "out.img") == plain);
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
    badChunk[28] = 'X';  // the first chunk's type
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
    stop.RequestStop();
    EXPECT_EQ(ExpandSparseImage(dir.Path() + "sparse.img", dir.Path() + "out.img", &stop),
              ImageStatus::Stopped);
}

TEST(ExpandSparseImage, ALinkAtTheTargetIsReplacedNotFollowed) {
    TempDir dir;
    WriteFile(dir.Path() + "plain.img", PlainImage());
    ASSERT_EQ(RunTool("img2simg", {dir.Path() + "plain.img", dir.Path() + "sparse.img"}), 0);
    WriteFile(dir.Path() + "victim", "keep me");
    std::filesystem::create_symlink(dir.Path() + "victim", dir.Path() + "out.img");
    ASSERT_EQ(ExpandSparseImage(dir.Path() + "sparse.img", dir.Path() + "out.img", nullptr),
              ImageStatus::Ok);
    EXPECT_EQ(ReadFile(dir.Path() + "victim"), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.Path() + "out.img"));
}

}  // namespace
}  // namespace tolvin::block
