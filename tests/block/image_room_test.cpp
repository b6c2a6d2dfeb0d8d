// Room in a system image for what is added: the file system grows within what its partition
// allows and no further, removals free room before it is counted, a removal names an
// application as either package kind does, and what a removal frees is not shipped again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/image/block_image.h"
#include "engine/image/ext4_image.h"
#include "engine/rom/block_rebuild.h"
#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::CheckImage;
using testing::Debugfs;
using testing::MakeBlockPackage;
using testing::MakeExt4Image;
using testing::RandomBytes;
using testing::ReadFile;
using testing::StatInImage;
using testing::TempDir;
using testing::UnpackFiles;
using testing::WriteFile;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Base tree of most images here. Its paths start with system/, so the images are system-as-root
// and applications are looked up under /system. Calc is the bystander whose content a rebuild must
// leave unchanged.
const std::map<std::string, std::string> kSystem = {
    {"system/app/Calc/Calc.apk", std::string(100000, 'c')},
    {"system/etc/selinux/plat_file_contexts", testing::SystemFileContexts()},
};

// A package folder of a 24 MiB file system on a partition of partitionBytes (the transfer
// list erases all of it), with opList as its dynamic_partitions_op_list when not empty.
void MakePackage(const TempDir& dir, std::uint64_t partitionBytes, const std::string& opList,
                 const std::vector<std::string>& mkfsOptions = {},
                 const std::map<std::string, std::string>& files = kSystem) {
    const std::string image = dir.Path() + "source.img";
    MakeExt4Image(dir.Path() + "tree", files, image, 24, mkfsOptions);
    // Only the file is extended; the file system inside it stays at 24 MiB. With partitionBytes at
    // 64 MiB the transfer list reaches 40 MiB past the file system, which is how a fixed partition
    // shows its size. At 24 MiB nothing is added.
    if (partitionBytes > std::filesystem::file_size(image)) {
        std::filesystem::resize_file(image, partitionBytes);
    }
    MakeBlockPackage(image, dir.Path() + "pkg", 4, true);
    // An empty opList leaves the file out, and the tests use that for a fixed partition, whose
    // limit comes from the end of the list or from the size the user gives.
    if (!opList.empty()) WriteFile(dir.Path() + "pkg/dynamic_partitions_op_list", opList);
    std::filesystem::create_directories(dir.Path() + "out");
    std::filesystem::create_directories(dir.Path() + "work");
}

BlockRebuildRequest Request(const TempDir& dir, std::vector<std::string> apks) {
    BlockRebuildRequest r;
    r.InputFolder = dir.Path() + "pkg";
    r.OutputFolder = dir.Path() + "out";
    r.WorkFolder = dir.Path() + "work";
    r.Changes.Apks = std::move(apks);
    return r;
}

// Unpacks what the rebuild wrote, as recovery would install it on a partition of minBytes at
// least.
std::string Installed(const TempDir& dir, std::uint64_t minBytes = 0) {
    const auto files = FindBlockFiles(dir.Path() + "out", "system");
    const std::string image = dir.Path() + "installed.img";
    EXPECT_EQ(UnpackFiles(files.TransferList, files.NewData, image, minBytes / kBlockSize).Status,
              ImageStatus::Ok);
    return image;
}

// The first step of that kind, or null if the run recorded none. The pointer leads into
// result.Steps, so it is valid only while result lives unchanged, and its distance from
// Steps.data() is the step's place in the run.
const StepOutcome* FindStep(const BlockRebuildResult& result, BlockStep step) {
    const auto it = std::find_if(result.Steps.begin(), result.Steps.end(),
                                 [step](const StepOutcome& s) { return s.Step == step; });
    return it == result.Steps.end() ? nullptr : &*it;
}

// A dynamic_partitions_op_list with system and vendor in one group of groupBytes.
std::string OpList(std::uint64_t groupBytes, std::uint64_t vendorBytes) {
    // The room left to system is the group less vendor: 1024 MiB and 100 MiB give a limit of 924
    // MiB, 44 MiB and 4 MiB give 40 MiB. System itself starts at 24 MiB, the size of the file
    // system MakePackage makes.
    return "remove_all_groups\nadd_group main " + std::to_string(groupBytes) +
           "\nadd system main\nadd vendor main\nresize system " + std::to_string(24 * kMiB) +
           "\nresize vendor " + std::to_string(vendorBytes) + "\n";
}

TEST(ImageRoom, TooSmallAnImageGrowsByWhatTheAdditionsNeedWithinThePartition) {
    struct Case {
        std::string what;
        std::uint64_t partitionBytes;  // where the source list ends
        std::string opList;
        std::uint64_t userBytes;  // the partition's size as the user gives it
        std::vector<std::string> mkfsOptions;
        int apks;                // how many applications are added
        std::uint64_t apkBytes;  // the size of each
        std::uint64_t limitBytes;
        std::uint64_t mostAfterBytes;  // the grown file system is no larger than this
    };
    // 24 MiB plus a 30 MiB application is 54 MiB, so mostAfterBytes of 58 MiB leaves 4 MiB for
    // tables and spare, and catches a file system simply grown to its limit. The last case needs
    // few bytes but sixty inodes, a folder and a file for each of 30 applications, from a file
    // system made for about 64, the first ten of which ext4 reserves.
    const std::vector<Case> cases = {
        {"a logical partition within its group",
         24 * kMiB,
         OpList(1024 * kMiB, 100 * kMiB),
         0,
         {},
         1,
         30 * kMiB,
         924 * kMiB,
         58 * kMiB},
        {"a fixed partition the list reaches past the file system",
         64 * kMiB,
         "",
         0,
         {},
         1,
         30 * kMiB,
         64 * kMiB,
         58 * kMiB},
        {"a fixed partition the user gives a size",
         24 * kMiB,
         "",
         64 * kMiB,
         {},
         1,
         30 * kMiB,
         64 * kMiB,
         58 * kMiB},
        // Few inodes and small block groups: the growth brings a new group for its inodes.
        {"a file system out of inodes",
         24 * kMiB,
         "",
         64 * kMiB,
         {"-N", "64", "-g", "8192"},
         30,
         100,
         64 * kMiB,
         40 * kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MakePackage(dir, c.partitionBytes, c.opList, c.mkfsOptions);
        std::vector<std::string> apks;
        for (int i = 0; i < c.apks; ++i) {
            const std::string name = "in/Big" + std::to_string(i) + ".apk";
            WriteFile(dir.File(name), std::string(c.apkBytes, static_cast<char>('a' + i % 26)));
            apks.push_back(dir.Path() + name);
        }
        auto request = Request(dir, apks);
        request.PartitionBytes = c.userBytes;
        const auto result = RebuildBlockImage(request);
        ASSERT_TRUE(result.Succeeded) << ::testing::PrintToString(result.Steps.back().Detail);

        // Grown after the removals and before the additions, by what they need.
        const StepOutcome* grown = FindStep(result, BlockStep::Grow);
        ASSERT_NE(grown, nullptr);
        EXPECT_TRUE(grown->Ok());
        EXPECT_EQ(grown->Item, "system.img");
        EXPECT_EQ(grown->BeforeBytes, 24 * kMiB);
        EXPECT_GT(grown->AfterBytes, grown->BeforeBytes);
        EXPECT_LE(grown->AfterBytes, c.mostAfterBytes);
        EXPECT_LE(grown->AfterBytes, c.limitBytes);
        EXPECT_LT(grown - result.Steps.data(),
                  FindStep(result, BlockStep::Add) - result.Steps.data());

        // The new part of the file system is written whole: its tables must read as zeros on a
        // device whose blocks there held anything.
        const auto list = testing::ReadTransferList(dir.Path() + "out/system.transfer.list");
        // Counts the written blocks between the old end and the new one and wants as many as that
        // range holds; a single block left out or only erased would make the count fall short.
        EXPECT_TRUE(list.WrittenBlocks()
                        .Intersect(RangeSet(
                            {{grown->BeforeBytes / kBlockSize, grown->AfterBytes / kBlockSize}}))
                        .BlockCount() == (grown->AfterBytes - grown->BeforeBytes) / kBlockSize);
        // A fixed partition keeps its size, so the list must end within the limit, and no op list
        // may appear in the output when the input had none.
        if (c.opList.empty()) {
            EXPECT_LE(list.EndBlock() * kBlockSize, c.limitBytes);
            EXPECT_FALSE(std::filesystem::exists(dir.Path() + "out/dynamic_partitions_op_list"));
        } else {
            // The partition is resized to the grown image; the other partitions stay.
            const std::string ops = ReadFile(dir.Path() + "out/dynamic_partitions_op_list");
            EXPECT_EQ(ResizeBytes(ops, "system"), grown->AfterBytes);
            EXPECT_EQ(ResizeBytes(ops, "vendor"), 100 * kMiB);
            EXPECT_EQ(list.EndBlock() * kBlockSize, grown->AfterBytes);
        }
        const std::string image = Installed(dir, grown->AfterBytes);
        EXPECT_EQ(CheckImage(image), 0);
        // The unpacked file may be longer than the file system, since a fixed partition's list can
        // reach past it, so the size is taken from the file system's own block count.
        EXPECT_EQ(Ext4Image::Open(image, false)->Blocks() * kBlockSize, grown->AfterBytes);
        for (int i = 0; i < c.apks; ++i) {
            const std::string path =
                "/system/app/Big" + std::to_string(i) + "/Big" + std::to_string(i) + ".apk";
            EXPECT_EQ(StatInImage(image, path).Type, "regular") << path;
        }
        EXPECT_EQ(Debugfs(image, "cat /system/app/Big0/Big0.apk"), std::string(c.apkBytes, 'a'));
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "work"));
    }
}

TEST(ImageRoom, AdditionsBeyondThePartitionAreRefusedWithWhatIsMissing) {
    struct Case {
        std::string what;
        std::string opList;
        std::uint64_t userBytes;
        std::uint64_t limitBytes;
    };
    // Each case adds 40 MiB to a file system of 24 MiB. Growing to the limit would bring 16, 0 or
    // 8 MiB more, and with less than 24 MiB free to begin with none of these is enough.
    const std::vector<Case> cases = {
        {"a logical partition beyond its group", OpList(44 * kMiB, 4 * kMiB), 0, 40 * kMiB},
        {"a fixed partition the list ends", "", 0, 24 * kMiB},
        {"a fixed partition the user gives a size", "", 32 * kMiB, 32 * kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MakePackage(dir, 24 * kMiB, c.opList);
        WriteFile(dir.File("in/Huge.apk"), std::string(40 * kMiB, 'h'));
        auto request = Request(dir, {dir.Path() + "in/Huge.apk"});
        request.PartitionBytes = c.userBytes;
        const auto result = RebuildBlockImage(request);
        EXPECT_FALSE(result.Succeeded);
        const StepOutcome& refused = result.Steps.back();
        EXPECT_EQ(refused.Step, BlockStep::Add);
        EXPECT_EQ(refused.Failure, BlockFailure::NoRoom);
        EXPECT_EQ(refused.Item, "Huge.apk");
        EXPECT_EQ(refused.LimitBytes, c.limitBytes);
        // What the growth up to the limit would still leave wanting, at most a MiB of tables
        // and spare more.
        const std::uint64_t short_ =
            refused.NeedBytes - refused.FreeBytes - (c.limitBytes - 24 * kMiB);
        EXPECT_GE(refused.MissingBytes, short_);
        EXPECT_LE(refused.MissingBytes, short_ + kMiB);
        // The refusal comes before any growth is recorded, and it leaves neither a partial package
        // in the output folder nor scratch files in the work folder.
        EXPECT_EQ(FindStep(result, BlockStep::Grow), nullptr);
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "out"));
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "work"));
    }
}

TEST(ImageRoom, RemovalsFreeTheirRoomBeforeTheAdditionsAreCounted) {
    const std::string bloat = RandomBytes(14 * kMiB, 21);
    // Bloat and Maps take 14 MiB each, 28 MiB together in a 24 MiB image, so Maps fits only once
    // Bloat's blocks are free. The second round leaves the removal out and must fail, which shows
    // that the first did not succeed through spare room.
    for (const bool debloat : {true, false}) {
        SCOPED_TRACE(debloat ? "with the removal" : "without it");
        TempDir dir;
        const std::string img = dir.Path() + "system.img";
        auto files = kSystem;
        files["system/priv-app/Bloat/Bloat.apk"] = bloat;
        MakeExt4Image(dir.Path() + "tree", files, img, 24);
        WriteFile(dir.File("in/Maps.apk"), RandomBytes(14 * kMiB, 22));
        Ext4Changes changes;
        changes.Apks = {dir.Path() + "in/Maps.apk"};
        if (debloat) changes.Removals = {"priv-app/Bloat"};
        std::vector<StepOutcome> steps;
        // The image may not grow: only the removal can make the room.
        EXPECT_EQ(ModifyExt4Image(img, changes, nullptr, steps), debloat);
        EXPECT_EQ(std::filesystem::file_size(img), 24 * kMiB);
        EXPECT_TRUE(std::none_of(steps.begin(), steps.end(),
                                 [](const StepOutcome& s) { return s.Step == BlockStep::Grow; }));
        // Checked in both rounds, because a refused addition must also leave a consistent file
        // system.
        EXPECT_EQ(CheckImage(img), 0);
        if (debloat) {
            EXPECT_TRUE(std::all_of(steps.begin(), steps.end(),
                                    [](const StepOutcome& s) { return s.Ok(); }));
            EXPECT_FALSE(StatInImage(img, "/system/priv-app/Bloat").Found);
            EXPECT_EQ(StatInImage(img, "/system/app/Maps/Maps.apk").Type, "regular");
        } else {
            EXPECT_EQ(steps.back().Failure, BlockFailure::NoRoom);
            EXPECT_FALSE(StatInImage(img, "/system/app/Maps").Found);
        }
    }
}

TEST(ImageRoom, ARemovalNamedByItsApkTakesTheApplicationsFolderWhenNoSuchFileLiesLoose) {
    const std::map<std::string, std::string> files = {
        {"system/app/Browser/Browser.apk", "browser"},
        {"system/app/Old.apk", "old"},
        {"system/app/Old.odex", "old odex"},
        {"system/app/Dual.apk", "loose dual"},
        {"system/app/Dual/Dual.apk", "dual in its folder"},
        {"system/priv-app/Tele/Tele.apk", "tele"},
        {"system/etc/selinux/plat_file_contexts", testing::SystemFileContexts()},
    };
    struct Case {
        std::string removal;
        BlockFailure failure;
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    };
    // A name ending in .apk is matched to a loose file first and, when there is none, to the
    // folder of that name without .apk: app/Browser.apk takes all of app/Browser, while
    // app/Dual.apk takes only the loose file. Removing a loose file also takes the .odex beside
    // it, as Old.apk shows.
    const std::vector<Case> cases = {
        {"app/Browser.apk", BlockFailure::None, {"/system/app/Browser"}, {"/system/app/Old.apk"}},
        {"priv-app/Tele.apk", BlockFailure::None, {"/system/priv-app/Tele"}, {}},
        {"app/Old.apk", BlockFailure::None, {"/system/app/Old.apk", "/system/app/Old.odex"}, {}},
        // A loose file of that name is what the name names; the folder stays.
        {"app/Dual.apk",
         BlockFailure::None,
         {"/system/app/Dual.apk"},
         {"/system/app/Dual/Dual.apk"}},
        {"app/Browser", BlockFailure::None, {"/system/app/Browser"}, {}},
        {"app/Gone.apk", BlockFailure::NotFound, {}, {"/system/app/Browser/Browser.apk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removal);
        TempDir dir;
        const std::string img = dir.Path() + "system.img";
        MakeExt4Image(dir.Path() + "tree", files, img, 8);
        Ext4Changes changes;
        changes.Removals = {c.removal};
        std::vector<StepOutcome> steps;
        // A removal that finds nothing, such as app/Gone.apk, is recorded as NotFound in its step
        // but does not fail the whole change, so true is expected in every case.
        EXPECT_TRUE(ModifyExt4Image(img, changes, nullptr, steps));
        ASSERT_FALSE(steps.empty());
        const auto removed = std::find_if(steps.begin(), steps.end(), [](const StepOutcome& s) {
            return s.Step == BlockStep::Remove;
        });
        ASSERT_NE(removed, steps.end());
        // The step keeps the name as it was asked for, app/Browser.apk and not the folder it led
        // to.
        EXPECT_EQ(removed->Item, c.removal);
        EXPECT_EQ(removed->Failure, c.failure);
        for (const auto& path : c.gone) EXPECT_FALSE(StatInImage(img, path).Found) << path;
        for (const auto& path : c.kept) EXPECT_TRUE(StatInImage(img, path).Found) << path;
        EXPECT_EQ(CheckImage(img), 0);
    }
}

TEST(ImageRoom, BlocksARemovalFreesAreNotShippedAgain) {
    // Incompressible bytes no other file has, so that any 4 KiB of them found in the data
    // can only be the removed application's.
    const std::string bloat = RandomBytes(3 * kMiB, 31);
    auto files = kSystem;
    files["system/priv-app/Bloat/Bloat.apk"] = bloat;
    TempDir dir;
    MakeExt4Image(dir.Path() + "tree", files, dir.Path() + "source.img", 24);
    MakeBlockPackage(dir.Path() + "source.img", dir.Path() + "pkg", 4, false);
    std::filesystem::create_directories(dir.Path() + "out");
    std::filesystem::create_directories(dir.Path() + "work");
    const std::string before = ReadFile(dir.Path() + "pkg/system.new.dat");
    const std::string first = bloat.substr(0, 4096);
    // Division binds tighter than &, so the half is taken first and then rounded down to a
    // multiple of 4096: 3145728 / 2 is 1572864, already 384 whole blocks. A piece cut at such a
    // multiple is one whole 4 KiB block of the file, so it stays unbroken however the file's
    // blocks are spread.
    const std::string middle = bloat.substr(bloat.size() / 2 & ~std::size_t{4095}, 4096);
    // Shows that the search works at all: unless the data shipped before holds the application's
    // plain bytes, finding nothing afterwards would prove nothing.
    ASSERT_NE(before.find(first), std::string::npos);

    auto request = Request(dir, {});
    request.Changes.Removals = {"priv-app/Bloat"};
    ASSERT_TRUE(RebuildBlockImage(request).Succeeded);
    const std::string after = ReadFile(dir.Path() + "out/system.new.dat");
    EXPECT_EQ(after.find(first), std::string::npos);
    EXPECT_EQ(after.find(middle), std::string::npos);
    // The data must shrink by the application's whole 3 MiB or more. This also catches freed
    // blocks shipped as zeros, which neither search above would notice.
    EXPECT_LE(after.size() + bloat.size(), before.size());
    const std::string image = Installed(dir);
    EXPECT_EQ(CheckImage(image), 0);
    EXPECT_FALSE(StatInImage(image, "/system/priv-app/Bloat").Found);
    EXPECT_EQ(Debugfs(image, "cat /system/app/Calc/Calc.apk"), std::string(100000, 'c'));
}

}  // namespace
}  // namespace tolvin::block
