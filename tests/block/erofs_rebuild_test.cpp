// EROFS images changed: the tree taken out, applications removed and added, a new image
// written with the source's settings and checked. Read back with Tolvin's reader and with
// fsck.erofs's extraction, every file the change did not touch is as it was.
#include "engine/rom/erofs_rebuild.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine/image/erofs_tree.h"
#include "tests/support/block_fixture.h"
#include "tests/support/erofs_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::MakeErofsImage;
using testing::RunTool;
using testing::SystemTree;
using testing::TempDir;

// Gives an empty string for a file that is not there; the check for the cleaned-up work tree
// relies on it.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Cuts the features line out of what dump.erofs prints. Without such a line the whole output is
// returned, so that a failed comparison shows what the tool said.
std::string Features(const std::string& image) {
    std::string out;
    RunTool("dump.erofs", {"-s", image}, &out);
    const std::size_t at = out.find("Filesystem features:");
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
}

class ErofsRebuild : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "labels and owners can only be set by root";
        apk = dir.Path() + "Maps.apk";
        // These 8 bytes are the size expected later of the added Maps.apk.
        std::ofstream(apk, std::ios::binary) << "maps apk";
    }
    TempDir dir;
    std::string apk;
};

struct Layout {
    const char* Name;
    std::vector<std::string> Options;
};
const Layout kLayouts[] = {
    {"plain", {}},
    {"lz4hc big clusters", {"-zlz4hc", "-C16384"}},
    {"lz4 tail packing", {"-zlz4", "-Eztailpacking"}},
    {"legacy indexes", {"-zlz4", "-Elegacy-compress"}},
};

TEST_F(ErofsRebuild, AddsAndRemovesAndKeepsEverythingElseAsItWas) {
    for (const auto& layout : kLayouts) {
        SCOPED_TRACE(layout.Name);
        const std::string image = dir.Path() + layout.Name + ".img";
        MakeErofsImage(dir.Path() + layout.Name, SystemTree(), image, layout.Options);
        // Taken now because the image is changed under its own name: afterwards the source's
        // features can no longer be read.
        const std::string features = Features(image);
        const ImageTree before = ReadErofsTree(image, dir.Path() + "before");
        ASSERT_TRUE(before.Ok()) << before.Result.Message;

        Ext4Changes changes;
        changes.Apks = {apk};
        changes.Removals = {"app/Calc", "priv-app/Nowhere"};
        changes.MaxImageBytes = 64 << 20;
        std::vector<StepOutcome> steps;
        const std::string work = dir.Path() + "work/";
        // All layouts share one work folder, so from the second round on mkdir fails with EEXIST,
        // which is fine.
        ASSERT_EQ(::mkdir(work.c_str(), 0700) == 0 || errno == EEXIST, true);
        const bool changed = ModifyErofsImage(image, changes, work, nullptr, steps);
        ASSERT_TRUE(changed) << (steps.empty() ? "" : steps.back().Detail);
        // A complete run ends with the check of the written tree; any other last step would mean
        // that the check did not come last.
        EXPECT_EQ(steps.back().Step, BlockStep::CheckTree);

        EXPECT_EQ(RunTool("fsck.erofs", {image}), 0);
        // The same features line before and after shows that the new image was written in the
        // source's layout, not with the tool's defaults.
        EXPECT_EQ(Features(image), features);
        const ImageTree after = ReadErofsTree(image, dir.Path() + "after");
        ASSERT_TRUE(after.Ok()) << after.Result.Message;
        for (const auto& [path, node] : before.Nodes) {
            // The prefix leaves out the app folder and all below it, where the change took place.
            // Mail, which should have stayed, falls under it too and is compared by itself below.
            if (path.rfind("/system/app", 0) == 0) continue;
            SCOPED_TRACE(path);
            ASSERT_EQ(after.Nodes.count(path), 1u);
            EXPECT_EQ(after.Nodes.at(path), node);
        }
        EXPECT_EQ(after.Nodes.count("/system/app/Calc"), 0u);
        EXPECT_EQ(after.Nodes.at("/system/app/Mail/Mail.apk"),
                  before.Nodes.at("/system/app/Mail/Mail.apk"));
        const TreeNode& added = after.Nodes.at("/system/app/Maps/Maps.apk");
        EXPECT_EQ(added.Uid, 0u);
        EXPECT_EQ(added.Mode, 0644u);
        EXPECT_EQ(added.Size, 8u);
        EXPECT_EQ(added.Label, "u:object_r:system_file:s0");
        EXPECT_EQ(after.Nodes.at("/system/app/Maps").Mode, 0755u);
        EXPECT_EQ(ReadAll(work + "erofs-tree/system/app/Maps/Maps.apk"), "");  // cleaned up
    }
}

TEST_F(ErofsRebuild, RefusesBeforeTakingAnythingOut) {
    const std::string image = dir.Path() + "system.img";
    MakeErofsImage(dir.Path() + "tree", SystemTree(), image, {"-zlz4hc"});
    std::string bytes = ReadAll(image);
    const std::string original = bytes;
    // The superblock is at 1024 and the name field 64 bytes into it. Six bytes replace six, so
    // nothing after them moves.
    bytes.replace(1024 + 64, 6, "system");  // a volume name mkfs.erofs here cannot write
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;

    Ext4Changes changes;
    changes.Apks = {apk};
    std::vector<StepOutcome> steps;
    EXPECT_FALSE(ModifyErofsImage(image, changes, dir.Path(), nullptr, steps));
    // A single step shows that the refusal comes first, before any other stage has left an
    // outcome. The file must then still hold the bytes written above, name included.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].Failure, BlockFailure::CannotReproduce);
    EXPECT_EQ(steps[0].Detail, "a volume name");
    EXPECT_TRUE(ReadAll(image) == bytes);
}

// The partition's size bounds the new image; without one, the source's own length does.
TEST_F(ErofsRebuild, ANewImageLargerThanThePartitionIsRefusedAndTheSourceKept) {
    const std::string image = dir.Path() + "system.img";
    MakeErofsImage(dir.Path() + "tree", SystemTree(), image, {"-zlz4hc"});
    const std::string source = ReadAll(image);
    const std::string big = dir.Path() + "Big.apk";
    // Random bytes do not compress, so the -zlz4hc layout cannot squeeze the 3 MiB into the
    // source's length. MaxImageBytes is left unset, which makes that length the limit.
    std::ofstream(big, std::ios::binary) << testing::RandomBytes(3 << 20, 7);

    Ext4Changes changes;
    changes.Apks = {big};
    std::vector<StepOutcome> steps;
    EXPECT_FALSE(ModifyErofsImage(image, changes, dir.Path(), nullptr, steps));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().Step, BlockStep::MakeFileSystem);
    EXPECT_EQ(steps.back().Failure, BlockFailure::NoRoom);
    EXPECT_EQ(steps.back().LimitBytes, source.size());
    // About 3 MiB are missing, less any slack in the source; 2 MiB is a loose lower bound that
    // does not depend on the exact layout.
    EXPECT_GT(steps.back().MissingBytes, 2u << 20);
    EXPECT_TRUE(ReadAll(image) == source);
}

// A partition-long image with a verified-boot footer: the new file system leaves the room a new
// hash tree, vbmeta and footer would take, the image keeps its length, and the stale footer goes.
TEST_F(ErofsRebuild, AnImageWithAVerifiedBootFooterKeepsItsLengthAndRoomAtItsEnd) {
    const std::string image = dir.Path() + "system.img";
    MakeErofsImage(dir.Path() + "tree", SystemTree(), image, {"-zlz4hc"});
    const std::uint64_t fileSystem = ReadAll(image).size();
    const std::uint64_t partition = fileSystem + (4 << 20);
    // Lengthens the file with zeros: 4 MiB of room between the end of the file system and the end
    // of the partition.
    ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>(partition)), 0);
    std::string footer = "AVBf" + std::string(60, '\0');
    // Writes the file system's length as eight big-endian bytes at offset 12 of the 64-byte
    // footer: i = 0 takes the bits from 56 up, i = 7 the lowest eight.
    for (int i = 0; i < 8; ++i) footer[12 + i] = static_cast<char>(fileSystem >> (8 * (7 - i)));
    {
        // Opened for reading and writing, since output alone would empty the file. The block
        // closes the stream before the image is read back.
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(partition - 64));
        out << footer;
    }
    const std::string source = ReadAll(image);

    const std::string big = dir.Path() + "Big.apk";
    std::ofstream(big, std::ios::binary) << testing::RandomBytes(5 << 20, 9);
    Ext4Changes changes;
    changes.Apks = {big};
    std::vector<StepOutcome> steps;
    EXPECT_FALSE(ModifyErofsImage(image, changes, dir.Path(), nullptr, steps));
    EXPECT_EQ(steps.back().Failure, BlockFailure::NoRoom);
    // A hash tree of 32-byte hashes over 4096-byte blocks takes 1/128 per level, 1/127 over all
    // levels; eight more blocks are kept besides. For a partition of 16777216 bytes the limit is
    // 16777216 - 132104 - 32768 = 16612344. The 5 MiB application goes past it, as only 4 MiB were
    // added.
    EXPECT_EQ(steps.back().LimitBytes, partition - partition / 127 - 8 * 4096);
    EXPECT_TRUE(ReadAll(image) == source);

    changes.Apks = {apk};
    steps.clear();
    ASSERT_TRUE(ModifyErofsImage(image, changes, dir.Path(), nullptr, steps))
        << steps.back().Detail;
    const std::string written = ReadAll(image);
    EXPECT_EQ(written.size(), partition);
    // The last 64 bytes, where the footer was, must be zero: its length field described a file
    // system that is no longer there.
    EXPECT_TRUE(written.substr(partition - 64) == std::string(64, '\0'));
    EXPECT_EQ(RunTool("fsck.erofs", {image}), 0);
}

}  // namespace
}  // namespace tolvin::block
