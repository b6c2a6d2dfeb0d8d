// ext4 images changed through libext2fs: listing, removing and adding applications, labels
// from the image's own file contexts, shared blocks; e2fsck judges every result.
#include "engine/image/ext4_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "engine/image/file_contexts.h"
#include "engine/rom/block_rebuild.h"
#include "engine/rom/image_apps.h"
#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::CheckImage;
using testing::Debugfs;
using testing::MakeExt4Image;
using testing::RandomBytes;
using testing::StatInImage;
using testing::TempDir;
using testing::WriteFile;

// An exact line early, regex lines after it, one for folders only.
const char kContexts[] =
    "# test contexts\n"
    "/system/lib/libexact\\.so  u:object_r:not_exact_file:s0\n"
    "/system/app/Special  u:object_r:exact_file:s0\n"
    "/system(/.*)?\t\tu:object_r:system_file:s0\n"
    "/system/app(/.*)?\tu:object_r:system_app_file:s0\n"
    "/system/app/[^/]+  -d  u:object_r:app_dir_file:s0\n"
    "/system/lib(/.*)?\tu:object_r:system_lib_file:s0\n"
    "/system/lib/libspecial\\.so\tu:object_r:special_lib_file:s0\n"
    "/system/lib/broken[  u:object_r:never:s0\n";

// The prefix decides the layout: "system/" puts the files where a system-as-root image has them,
// an empty one at the root of a system partition. NoApk is a folder without an application and
// Old.apk an application without a folder. The seeds make the random content the same in each run.
std::map<std::string, std::string> SystemFiles(const std::string& prefix) {
    return {
        {prefix + "app/Calc/Calc.apk", RandomBytes(200000, 1)},
        {prefix + "app/Calc/oat/arm64/Calc.odex", RandomBytes(50000, 2)},
        {prefix + "app/Old.apk", "old"},
        {prefix + "app/NoApk/readme.txt", "x"},
        {prefix + "priv-app/Settings/Settings.apk", RandomBytes(30000, 3)},
        {prefix + "priv-app/Settings/Settings-split.apk", "split"},
        {prefix + "lib/libexisting.so", "lib"},
        {prefix + "etc/selinux/plat_file_contexts", kContexts},
        {prefix + "build.prop", "ro.build.version.sdk=30\n"},
    };
}

// The parts of an AppEntry that can be compared without knowing the image's root. The defaulted ==
// lets whole vectors be compared.
struct AppSummary {
    std::string group, name;
    bool folder;
    size_t apks;
    bool operator==(const AppSummary&) const = default;
};

std::vector<AppSummary> Summaries(const std::vector<AppEntry>& apps) {
    std::vector<AppSummary> out;
    for (const auto& a : apps) out.push_back({a.Group, a.Name, a.IsFolder, a.Apks.size()});
    // Sorted by group and name, so the tests do not depend on the order in which the image's
    // folders are read.
    std::sort(out.begin(), out.end(),
              [](const auto& x, const auto& y) { return x.group + x.name < y.group + y.name; });
    return out;
}

TEST(Ext4Image, ListsFolderAppsAndLooseApksInBothLayouts) {
    for (const std::string prefix : {"system/", ""}) {
        SCOPED_TRACE(prefix.empty() ? "system partition" : "system-as-root");
        TempDir dir;
        MakeExt4Image(dir.Path() + "tree", SystemFiles(prefix), dir.Path() + "img", 16);
        auto image = Ext4Image::Open(dir.Path() + "img", false);
        ASSERT_TRUE(image);
        // Root is what has to be put before app/ or lib/ in this image, and it is empty when the
        // partition itself is the system folder. Paths built from it work in both layouts.
        EXPECT_EQ(image->Root(), prefix.empty() ? "" : "/system");
        // NoApk is missing from the list because its folder holds no APK. Settings counts 2, the
        // main file and its split.
        const std::vector<AppSummary> expected = {
            {"app", "Calc", true, 1},
            {"app", "Old.apk", false, 1},
            {"priv-app", "Settings", true, 2},
        };
        std::vector<AppEntry> apps;
        ASSERT_TRUE(image->ListApps(apps).Ok());
        EXPECT_EQ(Summaries(apps), expected);
        for (const auto& a : apps) {
            if (a.Name == "Calc") {
                EXPECT_EQ(a.Path, image->Root() + "/app/Calc");
                // Calc.apk alone has 200000 bytes; the 50000 of Calc.odex lie two folders further
                // down and are not counted.
                EXPECT_EQ(a.Bytes, 200000u);  // files directly in the folder
            }
        }
        EXPECT_TRUE(image->ReadFileContexts().has_value());
    }
}

TEST(Ext4Image, PreinstallAndDebloatGiveACleanImageWithAndroidOwnersModesAndLabels) {
    for (const std::string prefix : {"system/", ""}) {
        SCOPED_TRACE(prefix.empty() ? "system partition" : "system-as-root");
        TempDir dir;
        const std::string img = dir.Path() + "img";
        MakeExt4Image(dir.Path() + "tree", SystemFiles(prefix), img, 32);
        // The odd 123 bytes leave the last block partly filled, so a length rounded to whole
        // blocks would show when the file is read back.
        const std::string apk = RandomBytes(3 * 1024 * 1024 + 123, 9);
        WriteFile(dir.File("in/New.apk"), apk);
        WriteFile(dir.File("in/libfoo.so"), "foo");
        WriteFile(dir.File("in/libspecial.so"), "special");

        Ext4Changes changes;
        changes.Apks = {dir.Path() + "in/New.apk"};
        changes.Libs = {dir.Path() + "in/libfoo.so", dir.Path() + "in/libspecial.so"};
        changes.Removals = {"app/Calc", "priv-app/Settings", "app/Missing"};
        std::vector<StepOutcome> steps;
        // The call succeeds although app/Missing is not in the image. A removal that finds nothing
        // is told in its own step with NotFound and does not stop the rest.
        ASSERT_TRUE(ModifyExt4Image(img, changes, nullptr, steps));
        const auto missing = std::find_if(steps.begin(), steps.end(),
                                          [](const auto& s) { return s.Item == "app/Missing"; });
        ASSERT_NE(missing, steps.end());
        EXPECT_EQ(missing->Failure, BlockFailure::NotFound);
        EXPECT_EQ(CheckImage(img), 0);

        const std::string root = prefix.empty() ? "" : "/system";
        auto image = Ext4Image::Open(img, false);
        std::vector<AppEntry> apps;
        ASSERT_TRUE(image->ListApps(apps).Ok());
        EXPECT_EQ(Summaries(apps),
                  (std::vector<AppSummary>{{"app", "New", true, 1}, {"app", "Old.apk", false, 1}}));
        // Closes the image before debugfs opens the same file.
        image.reset();
        EXPECT_EQ(Debugfs(img, "cat " + root + "/app/New/New.apk"), apk);
        EXPECT_EQ(Debugfs(img, "cat " + root + "/lib/libfoo.so"), "foo");

        struct Expect {
            std::string path, type, mode, label;
        };
        // The wanted labels follow from the last matching line of kContexts. /app/New matches
        // three lines and takes the last, which is for folders only; New.apk inside it does not
        // match [^/]+ and keeps the app label. libspecial.so matches the lib line and then its
        // own, which wins.
        const Expect expected[] = {
            {root + "/app/New", "directory", "0755", "u:object_r:app_dir_file:s0"},
            {root + "/app/New/New.apk", "regular", "0644", "u:object_r:system_app_file:s0"},
            {root + "/lib/libfoo.so", "regular", "0644", "u:object_r:system_lib_file:s0"},
            {root + "/lib/libspecial.so", "regular", "0644", "u:object_r:special_lib_file:s0"},
        };
        // The contexts name paths from /system on, and the same labels are expected in both
        // layouts. In the one without a system folder the lookup therefore has to put /system
        // before the path.
        for (const auto& e : expected) {
            const auto facts = StatInImage(img, e.path);
            ASSERT_TRUE(facts.Found) << e.path;
            EXPECT_EQ(facts.Type, e.type) << e.path;
            EXPECT_EQ(facts.Mode, e.mode) << e.path;
            EXPECT_EQ(facts.Uid, 0) << e.path;
            EXPECT_EQ(facts.Gid, 0) << e.path;
            // The label is stored in the inode with its closing NUL, so that byte belongs to the
            // expected value.
            EXPECT_EQ(facts.Label, e.label + std::string(1, '\0')) << e.path;
        }
        EXPECT_FALSE(StatInImage(img, root + "/app/Calc").Found);
        // The nested file must be gone as well, not just the entry of the folder above it.
        EXPECT_FALSE(StatInImage(img, root + "/app/Calc/oat/arm64/Calc.odex").Found);
    }
}

TEST(Ext4Image, RemovingGivesTheSpaceBackAndAddingReplacesAnAppOfTheSameName) {
    TempDir dir;
    const std::string img = dir.Path() + "img";
    MakeExt4Image(dir.Path() + "tree", SystemFiles("system/"), img, 16);
    std::uint64_t before = 0;
    {
        auto image = Ext4Image::Open(img, false);
        before = image->FreeBytes();
    }
    WriteFile(dir.File("in/Calc.apk"), "new calc");
    std::vector<StepOutcome> steps;
    // The braces fill Ext4Changes in the order of its fields: applications to add come first,
    // names to remove third.
    ASSERT_TRUE(ModifyExt4Image(img, {{dir.Path() + "in/Calc.apk"}, {}, {}, {}}, nullptr, steps));
    EXPECT_EQ(CheckImage(img), 0);
    EXPECT_EQ(Debugfs(img, "cat /system/app/Calc/Calc.apk"), "new calc");
    // The old oat folder goes with the old application. Compiled code left there would belong to
    // an APK that is no longer in the image.
    EXPECT_FALSE(StatInImage(img, "/system/app/Calc/oat").Found);
    auto image = Ext4Image::Open(img, false);
    // Calc.apk and Calc.odex held 250000 bytes and the new file takes a block or so. The bound of
    // 200000 leaves room for rounding and for blocks of folders.
    EXPECT_GT(image->FreeBytes(), before + 200000);
}

TEST(Ext4Image, ManyFilesInOneFolderGrowItCleanly) {
    TempDir dir;
    const std::string img = dir.Path() + "img";
    MakeExt4Image(dir.Path() + "tree", SystemFiles("system/"), img, 32);
    Ext4Changes changes;
    // Each name is 67 to 69 characters long, and an ext4 entry adds 8 bytes and rounds up to a
    // multiple of 4. The 300 entries take 23600 bytes, far more than one 4096-byte block, so the
    // lib folder has to be given new blocks on the way.
    for (int i = 0; i < 300; ++i) {
        const std::string path =
            dir.Path() + "in/lib" + std::string(60, 'x') + std::to_string(i) + ".so";
        // File wants a path inside the temporary folder, so the folder's own part is cut off the
        // front; the change list takes the full path.
        WriteFile(dir.File(path.substr(dir.Path().size())), std::to_string(i));
        changes.Libs.push_back(path);
    }
    std::vector<StepOutcome> steps;
    ASSERT_TRUE(ModifyExt4Image(img, changes, nullptr, steps));
    EXPECT_EQ(CheckImage(img), 0);
    // The last file added is read back by name, which also shows that entries in the folder's
    // later blocks are found.
    EXPECT_EQ(Debugfs(img, "cat /system/lib/lib" + std::string(60, 'x') + "299.so"), "299");
}

TEST(Ext4Image, TooLittleRoomIsRefusedBeforeAnythingIsAdded) {
    TempDir dir;
    const std::string img = dir.Path() + "img";
    MakeExt4Image(dir.Path() + "tree", SystemFiles("system/"), img, 8);
    WriteFile(dir.File("in/Big.apk"), RandomBytes(12 * 1024 * 1024, 4));
    WriteFile(dir.File("in/Small.apk"), "small");
    std::vector<StepOutcome> steps;
    // Small.apk would fit and is listed first, yet it must not be added: the room for all files
    // has to be judged before the first one is written.
    EXPECT_FALSE(
        ModifyExt4Image(img, {{dir.Path() + "in/Small.apk", dir.Path() + "in/Big.apk"}, {}, {}, {}},
                        nullptr, steps));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().Failure, BlockFailure::NoRoom);
    EXPECT_EQ(CheckImage(img), 0);
    EXPECT_FALSE(StatInImage(img, "/system/app/Small").Found);
}

TEST(Ext4Image, AFlaggedImageWithoutSharedBlocksLosesTheFlag) {
    TempDir dir;
    const std::string img = dir.Path() + "img";
    MakeExt4Image(dir.Path() + "tree", SystemFiles("system/"), img, 16);
    // Sets the feature flag alone, with no block in fact shared. The true lets debugfs write to
    // the image.
    Debugfs(img, "feature shared_blocks", true);
    ASSERT_TRUE(Ext4Image::Open(img, false)->HasSharedBlocks());
    WriteFile(dir.File("in/New.apk"), "new");
    std::vector<StepOutcome> steps;
    ASSERT_TRUE(ModifyExt4Image(img, {{dir.Path() + "in/New.apk"}, {}, {}, {}}, nullptr, steps));
    // Clearing the flag is reported as an Unshare step that succeeded, even with nothing to copy.
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(),
                            [](const auto& s) { return s.Step == BlockStep::Unshare && s.Ok(); }));
    EXPECT_FALSE(Ext4Image::Open(img, false)->HasSharedBlocks());
    EXPECT_EQ(CheckImage(img), 0);
}

// Two one-block files sharing one block, as a deduplicated build makes them; with
// fillFreeSpace a third file takes every free block.
std::string MakeDeduplicatedImage(const TempDir& dir, bool fillFreeSpace) {
    const std::string img = dir.Path() + "dedup.img";
    // Block maps rather than extents, so that debugfs can point one file at another's block.
    MakeExt4Image(dir.Path() + "dtree",
                  {{"system/app/A/A.apk", RandomBytes(4096, 5)},
                   {"system/app/B/B.apk", RandomBytes(4096, 6)}},
                  img, 16, {"-O", "^extent,^64bit"});
    // Each file is one block long, so the output is a single block number, which stoul reads up to
    // the first character that is no digit. B's number must be taken before the next command
    // overwrites it.
    const std::string a = Debugfs(img, "blocks /system/app/A/A.apk");
    const std::string b = Debugfs(img, "blocks /system/app/B/B.apk");
    // B's only block pointer now leads to A's block, so B reads as A's content. B's former block
    // then belongs to no file and is freed, or it would stay marked as used.
    Debugfs(img, "sif /system/app/B/B.apk block[0] " + std::to_string(std::stoul(a)), true);
    Debugfs(img, "freeb " + std::to_string(std::stoul(b)), true);
    Debugfs(img, "feature shared_blocks", true);
    if (fillFreeSpace) {
        // Makes an empty file first, since fallocate needs an inode to give the blocks to. A 16
        // MiB image has 4096 blocks of 4096 bytes, and part of them already hold the file system's
        // own tables.
        Debugfs(img, "write /dev/null /fill", true);
        // More than the free blocks: debugfs allocates until none is left.
        Debugfs(img, "fallocate /fill 0 4000", true);
    }
    // Settles the counts the debugfs commands leave behind; shared blocks stay shared.
    testing::RunTool(testing::SystemTool("e2fsck"), {"-fy", img});
    // The checker must be content with the image as built, so that a complaint after a change can
    // be put down to the change.
    EXPECT_EQ(CheckImage(img), 0);
    return img;
}

TEST(Ext4Image, SharedBlocksAreUnsharedFirstWhenThereIsRoom) {
    TempDir dir;
    const std::string img = MakeDeduplicatedImage(dir, false);
    // Read before anything changes. A and B have one block between them, so this is B's content
    // too, and it is what B must still hold once A is removed.
    const std::string shared = Debugfs(img, "cat /system/app/A/A.apk");
    // Makes sure the fixture worked: without a common block the test would pass and prove nothing.
    ASSERT_EQ(Debugfs(img, "blocks /system/app/A/A.apk"),
              Debugfs(img, "blocks /system/app/B/B.apk"));
    WriteFile(dir.File("in/New.apk"), "new");
    std::vector<StepOutcome> steps;
    // Removing A is the hard part: if its block were freed while B still pointed to it, B's
    // content could be overwritten by New.apk. Unsharing before any removal gives each file its
    // own block.
    ASSERT_TRUE(
        ModifyExt4Image(img, {{dir.Path() + "in/New.apk"}, {}, {"app/A"}, {}}, nullptr, steps));
    EXPECT_FALSE(Ext4Image::Open(img, false)->HasSharedBlocks());
    EXPECT_EQ(CheckImage(img), 0);
    // Removing A freed its block; B kept a copy of its own.
    EXPECT_EQ(Debugfs(img, "cat /system/app/B/B.apk"), shared);
}

TEST(Ext4Image, SharedBlocksWithoutRoomToUnshareAreRefusedUntouched) {
    TempDir dir;
    const std::string img = MakeDeduplicatedImage(dir, true);
    WriteFile(dir.File("in/New.apk"), "new");
    std::vector<StepOutcome> steps;
    // With /fill holding the free blocks, the copy for B has nowhere to go. MaxImageBytes is not
    // given, so growing is no way out, and the call stops at the unshare step with the flag still
    // set.
    EXPECT_FALSE(ModifyExt4Image(img, {{dir.Path() + "in/New.apk"}, {}, {}, {}}, nullptr, steps));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().Step, BlockStep::Unshare);
    EXPECT_EQ(steps.back().Failure, BlockFailure::NoRoomToUnshare);
    EXPECT_TRUE(Ext4Image::Open(img, false)->HasSharedBlocks());
    EXPECT_EQ(CheckImage(img), 0);
}

// With room in the partition, an image too full to unshare grows by what the copies take; past
// the partition it is refused with the sizes, untouched.
TEST(Ext4Image, SharedBlocksWithoutRoomGrowIntoThePartitionFirst) {
    struct Case {
        std::uint64_t maxBytes;
        bool grows;
    };
    // The image is 16 MiB long. A limit of 32 MiB leaves room to grow, while one of 16 MiB is
    // already reached and must lead to the refusal.
    for (const Case c : {Case{32u << 20, true}, Case{16u << 20, false}}) {
        SCOPED_TRACE(c.maxBytes);
        TempDir dir;
        const std::string img = MakeDeduplicatedImage(dir, true);
        // Two files on one block need a single copy, as one of them can keep the original.
        ASSERT_EQ(Ext4Image::Open(img, false)->SharedBlockCopies(), 1u);
        const std::string shared = Debugfs(img, "cat /system/app/A/A.apk");
        WriteFile(dir.File("in/New.apk"), "new");
        Ext4Changes changes;
        changes.Apks = {dir.Path() + "in/New.apk"};
        changes.MaxImageBytes = c.maxBytes;
        std::vector<StepOutcome> steps;
        EXPECT_EQ(ModifyExt4Image(img, changes, nullptr, steps), c.grows);
        EXPECT_EQ(CheckImage(img), 0);
        if (c.grows) {
            // The Grow step is searched for by kind, because steps for unsharing and adding come
            // in the same list.
            const auto grown = std::find_if(steps.begin(), steps.end(), [](const auto& s) {
                return s.Step == BlockStep::Grow;
            });
            ASSERT_NE(grown, steps.end());
            EXPECT_EQ(grown->BeforeBytes, 16u << 20);
            EXPECT_EQ(grown->AfterBytes, 17u << 20);  // a block's copy, rounded up to a MiB
            EXPECT_FALSE(Ext4Image::Open(img, false)->HasSharedBlocks());
            // B's own block, made in the grown space, must hold what the shared one held.
            EXPECT_EQ(Debugfs(img, "cat /system/app/B/B.apk"), shared);
            EXPECT_EQ(Debugfs(img, "cat /system/app/New/New.apk"), "new");
        } else {
            ASSERT_FALSE(steps.empty());
            EXPECT_EQ(steps.back().Step, BlockStep::Unshare);
            EXPECT_EQ(steps.back().Failure, BlockFailure::NoRoomToUnshare);
            // The refusal names the limit it was measured against and how much is missing, so a
            // caller can tell the user both. Even so the flag and the file system must be as
            // before.
            EXPECT_EQ(steps.back().LimitBytes, 16u << 20);
            EXPECT_GT(steps.back().MissingBytes, 0u);
            EXPECT_TRUE(Ext4Image::Open(img, false)->HasSharedBlocks());
        }
    }
}

TEST(Ext4Image, NamesThatWouldLeaveTheirFolderAreRefused) {
    TempDir dir;
    const std::string img = dir.Path() + "img";
    MakeExt4Image(dir.Path() + "tree", SystemFiles("system/"), img, 16);
    // A removal must be one of the application folders, a slash and one plain name. These break
    // the rule in turn: a parent as the name, a path going on through it, another folder, an empty
    // name, no name at all, and a parent in front.
    for (const std::string removal :
         {"app/..", "app/../etc", "etc/selinux", "app/", "app", "../app/Calc"}) {
        std::vector<StepOutcome> steps;
        EXPECT_FALSE(ModifyExt4Image(img, {{}, {}, {removal}, {}}, nullptr, steps)) << removal;
        EXPECT_EQ(steps.back().Failure, BlockFailure::BadName) << removal;
    }
    // "app/../etc" and "etc/selinux" would both have taken this file, so it is the one to look
    // for.
    EXPECT_TRUE(StatInImage(img, "/system/etc/selinux/plat_file_contexts").Found);
    EXPECT_EQ(CheckImage(img), 0);
}

// Writes garbage over the first block of a folder in the image: a damaged image.
void DamageFolder(const std::string& image, const std::string& folder) {
    const std::string blocks = Debugfs(image, "blocks " + folder);
    // Only the first number is read, the folder's first block. Its byte offset is that number
    // times 4096, so block 300 starts at 1228800.
    const long block = std::stol(blocks);
    const std::string garbage = RandomBytes(4096, 77);
    const int fd = ::open(image.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), block * 4096L), 4096);
    ::close(fd);
}

TEST(Ext4Image, AnImageThatCannotBeReadIsAFailureNotAnEmptyOne) {
    // Failure is both the expected result and the choice of how the image is spoiled:
    // FileSystemError damages the folder's block, any other value makes the folder a link.
    struct Case {
        std::string Name;
        BlockFailure Failure;
        std::string Detail;  // what the line names; empty: only that libext2fs said something
    };
    const Case cases[] = {
        {"damaged app folder", BlockFailure::FileSystemError, ""},
        {"app folder is a link", BlockFailure::ThroughLink, "/system/app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string img = dir.Path() + "img";
        std::map<std::string, std::string> files = {{"system/priv-app/Phone/Phone.apk", "p"},
                                                    {"system/framework/framework-res.apk", "f"}};
        if (c.Failure == BlockFailure::FileSystemError) {
            files["system/app/Calc/Calc.apk"] = "c";
            MakeExt4Image(dir.Path() + "tree", files, img, 16);
            DamageFolder(img, "/system/app");
        } else {
            // None of these files lies under system/app, so the name is still free for the link.
            MakeExt4Image(dir.Path() + "tree", files, img, 16);
            Debugfs(img, "symlink /system/app /system/framework", true);
        }
        // A caller that looked only at the list could take a broken image for one without
        // applications, so the failure has to come with the result and with words to show.
        const ImageApps apps = ListImageApps(img, ImageFormat::Ext4, nullptr);
        EXPECT_EQ(apps.Failure, c.Failure);
        EXPECT_TRUE(apps.Apps.empty() || !apps.Ok());
        if (!c.Detail.empty()) {
            EXPECT_EQ(apps.Detail, c.Detail);
        }
        EXPECT_FALSE(apps.Detail.empty());
        // libext2fs's own words, not a bare number.
        EXPECT_EQ(apps.Detail.find("Unknown code"), std::string::npos) << apps.Detail;
    }
}

TEST(Ext4Image, NothingIsRemovedOrAddedThroughALink) {
    TempDir dir;
    const std::string img = dir.Path() + "img";
    MakeExt4Image(dir.Path() + "tree",
                  {{"system/framework/framework-res.apk", "f"}, {"system/build.prop", "x"}}, img,
                  16);
    // app/ points at the framework: "app/framework-res.apk" would take the framework with it.
    Debugfs(img, "symlink /system/app /system/framework", true);
    WriteFile(dir.File("in/New.apk"), "new");
    // Removing and adding are tried on the same image. The first refusal must leave it as it was,
    // or the second round would not start from the link.
    for (const bool adding : {false, true}) {
        Ext4Changes changes;
        if (adding) {
            changes.Apks = {dir.Path() + "in/New.apk"};
        } else {
            changes.Removals = {"app/framework-res.apk"};
        }
        std::vector<StepOutcome> steps;
        EXPECT_FALSE(ModifyExt4Image(img, changes, nullptr, steps));
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().Failure, BlockFailure::ThroughLink) << (adding ? "add" : "remove");
        // The detail names the link, not the file that was asked for, as the link is what stands
        // in the way.
        EXPECT_EQ(steps.back().Detail, "/system/app");
        EXPECT_EQ(Debugfs(img, "cat /system/framework/framework-res.apk"), "f");
    }
}

TEST(Ext4Image, AnApplicationFolderNestedDeeperThanAnyLimitIsRemovedWhole) {
    TempDir dir;
    const std::string img = dir.Path() + "img";
    // Builds a chain of 200 folders below Deep, with a file at its end. The path is given to the
    // fixture whole.
    std::string deep = "system/app/Deep";
    for (int i = 0; i < 200; ++i) deep += "/d";
    MakeExt4Image(dir.Path() + "tree",
                  {{"system/app/Deep/Deep.apk", "d"},
                   {deep + "/file", "x"},
                   {"system/app/Keep/Keep.apk", "k"}},
                  img, 16);
    Ext4Changes changes;
    changes.Removals = {"app/Deep"};
    std::vector<StepOutcome> steps;
    ASSERT_TRUE(ModifyExt4Image(img, changes, nullptr, steps));
    // Removing only the top entry would leave 200 folders in use that no path leads to; the
    // checker would find them, though a look at /system/app/Deep would not.
    EXPECT_EQ(CheckImage(img), 0);
    EXPECT_FALSE(StatInImage(img, "/system/app/Deep").Found);
    EXPECT_TRUE(StatInImage(img, "/system/app/Keep/Keep.apk").Found);
}

// The time debugfs shows for one of a path's times ("mtime", "crtime"...): its raw value, the
// seconds and the extra field, as the inode holds it.
std::string TimeInImage(const std::string& image, const std::string& path,
                        const std::string& which) {
    std::istringstream stat(Debugfs(image, "stat " + path));
    const std::string key = which + ": ";
    // A line such as " mtime: 0x495c0780:00000000 -- ..." gives "0x495c0780:00000000": the leading
    // blanks go, the key must stand at the start, and the value ends at the next blank. The colon
    // in the key keeps one name from matching a longer one.
    for (std::string line; std::getline(stat, line);) {
        line.erase(0, line.find_first_not_of(' '));
        if (line.rfind(key, 0) == 0) {
            return line.substr(key.size(), line.find(' ', key.size()) - key.size());
        }
    }
    // Returned as text and not as an empty string, so that two missing times never compare as
    // equal and the failure message names the file.
    return "no " + which + " for " + path;
}

// Images carry one fixed time on all their files; what is added takes it from the image's
// build.prop, or without one from its app folder, never from the host's clock.
TEST(Ext4Image, WhatIsAddedCarriesTheTimeOfTheImagesOwnFiles) {
    struct Case {
        const char* what;
        bool withBuildProp;
        const char* reference;
    };
    // Each case names the file whose time must be taken over. With build.prop left out, the app
    // folder has to step in.
    const Case cases[] = {
        {"build.prop", true, "/system/build.prop"},
        {"app folder", false, "/system/app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string img = dir.Path() + "img";
        auto files = SystemFiles("system/");
        if (!c.withBuildProp) files.erase("system/build.prop");
        MakeExt4Image(dir.Path() + "tree", files, img, 16);
        // The image's own time, as a build would have set it: long before this run.
        Debugfs(img, std::string("sif ") + c.reference + " mtime 20090101000000", true);
        // Something else carries another time, so that taking the wrong one shows.
        Debugfs(img, "sif /system/lib mtime 20120601000000", true);
        // Read back from the image instead of being computed here, so the comparison does not
        // depend on how debugfs understands the date.
        const std::string imageTime = TimeInImage(img, c.reference, "mtime");
        // The raw value starts with 0x. Anything else means that no time was found, and the
        // comparisons below would be worthless.
        ASSERT_EQ(imageTime.rfind("0x", 0), 0u) << imageTime;

        WriteFile(dir.File("in/Maps.apk"), "maps");
        WriteFile(dir.File("in/libmaps.so"), "elf");
        Ext4Changes changes;
        changes.Apks = {dir.Path() + "in/Maps.apk"};
        changes.Libs = {dir.Path() + "in/libmaps.so"};
        std::vector<StepOutcome> steps;
        ASSERT_TRUE(ModifyExt4Image(img, changes, nullptr, steps));
        EXPECT_EQ(CheckImage(img), 0);
        for (const char* added :
             {"/system/app/Maps", "/system/app/Maps/Maps.apk", "/system/lib/libmaps.so"}) {
            // All four times are compared in raw form, the extra field included, so a fraction of
            // a second or a creation time from the host's clock would show.
            for (const char* which : {"mtime", "ctime", "atime", "crtime"}) {
                EXPECT_EQ(TimeInImage(img, added, which), imageTime) << added << " " << which;
            }
        }
    }
}

// Without file contexts in the image every file added gets the default label, and the steps
// say so once; when nothing is added there is nothing to say.
TEST(Ext4Image, AnImageWithoutFileContextsLabelsWhatIsAddedByDefaultAndSaysSo) {
    TempDir dir;
    const std::string img = dir.Path() + "img";
    auto files = SystemFiles("system/");
    files.erase("system/etc/selinux/plat_file_contexts");
    MakeExt4Image(dir.Path() + "tree", files, img, 16);
    WriteFile(dir.File("in/Maps.apk"), "maps");
    WriteFile(dir.File("in/libmaps.so"), "elf");

    // Counts the steps that report default labels. The exact number matters: 0 for a removal
    // alone, and 1, not 3, for the two files and one folder added.
    const auto defaulted = [](const std::vector<StepOutcome>& steps) {
        return std::count_if(steps.begin(), steps.end(), [](const StepOutcome& step) {
            return step.Failure == BlockFailure::DefaultLabels;
        });
    };
    Ext4Changes removing;
    removing.Removals = {"app/Old.apk"};
    std::vector<StepOutcome> steps;
    ASSERT_TRUE(ModifyExt4Image(img, removing, nullptr, steps));
    EXPECT_EQ(defaulted(steps), 0);

    Ext4Changes adding;
    adding.Apks = {dir.Path() + "in/Maps.apk"};
    adding.Libs = {dir.Path() + "in/libmaps.so"};
    // Emptied so that only the outcomes of the second call are counted.
    steps.clear();
    ASSERT_TRUE(ModifyExt4Image(img, adding, nullptr, steps));
    ASSERT_EQ(defaulted(steps), 1);
    const auto told = std::find_if(steps.begin(), steps.end(), [](const StepOutcome& step) {
        return step.Failure == BlockFailure::DefaultLabels;
    });
    // The step carries the label that was used, so it can be shown to the user.
    EXPECT_EQ(told->Detail, kDefaultSystemLabel);
    EXPECT_EQ(CheckImage(img), 0);
    for (const char* added :
         {"/system/app/Maps", "/system/app/Maps/Maps.apk", "/system/lib/libmaps.so"}) {
        // The default label is stored like any other, with its closing NUL; the new folder gets it
        // as well as the files.
        EXPECT_EQ(StatInImage(img, added).Label, std::string(kDefaultSystemLabel) + '\0') << added;
    }
}

}  // namespace
}  // namespace tolvin::block
