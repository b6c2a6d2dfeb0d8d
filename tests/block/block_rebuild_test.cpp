// The whole round on extracted package files: unpack, change, check, write back.
#include "engine/rom/block_rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/image/block_image.h"
#include "engine/os/stop_signal.h"
#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::CheckImage;
using testing::Debugfs;
using testing::MakeBlockPackage;
using testing::MakeExt4Image;
using testing::ReadFile;
using testing::StatInImage;
using testing::TempDir;
using testing::UnpackFiles;
using testing::WriteFile;

// Calc is the application that has to survive a rebuild and Bloat the one the first test takes
// out. The scan test expects exactly these two, so another application added here has to be added
// to its list of names as well.
const std::map<std::string, std::string> kSystem = {
    {"system/app/Calc/Calc.apk", std::string(100000, 'c')},
    {"system/priv-app/Bloat/Bloat.apk", std::string(300000, 'b')},
    {"system/etc/selinux/plat_file_contexts", testing::SystemFileContexts()},
};

// A package folder made from an ext4 image of kSystem.
std::string MakePackage(const TempDir& dir, int version, bool brotli) {
    // The tree becomes an ext4 image first, and the package is then cut from that image, so the
    // transfer list describes a real file system.
    MakeExt4Image(dir.Path() + "tree", kSystem, dir.Path() + "source.img", 24);
    MakeBlockPackage(dir.Path() + "source.img", dir.Path() + "pkg", version, brotli);
    // Both folders have to exist before a run: is_empty throws on a missing path, and the tests
    // use it to prove that nothing was left behind.
    std::filesystem::create_directories(dir.Path() + "out");
    std::filesystem::create_directories(dir.Path() + "work");
    return dir.Path() + "pkg";
}

// Uses the same folder names as MakePackage. Changes and Stop keep their defaults, and a test sets
// only what it is about.
BlockRebuildRequest Request(const TempDir& dir) {
    BlockRebuildRequest r;
    r.InputFolder = dir.Path() + "pkg";
    r.OutputFolder = dir.Path() + "out";
    r.WorkFolder = dir.Path() + "work";
    return r;
}

// Unpacks what the rebuild wrote, as recovery would install it.
std::string Installed(const TempDir& dir) {
    // The files are looked up rather than named, so one helper serves both the brotli and the
    // plain form. The unpack is checked with EXPECT because ASSERT can only return from a void
    // function; after a failure the path is still handed back and the caller's checks run on it.
    const auto files = FindBlockFiles(dir.Path() + "out", "system");
    const std::string image = dir.Path() + "installed.img";
    EXPECT_EQ(UnpackFiles(files.TransferList, files.NewData, image).Status, ImageStatus::Ok);
    return image;
}

TEST(RebuildBlockImage, PreinstallsAndDebloatsIntoANewPackageOfTheSameForm) {
    for (const auto& [version, brotli] :
         {std::pair{4, true}, std::pair{3, false}, std::pair{1, false}}) {
        SCOPED_TRACE("version " + std::to_string(version));
        TempDir dir;
        const std::string pkg = MakePackage(dir, version, brotli);
        const std::string listBefore = ReadFile(pkg + "/system.transfer.list");
        const std::string dataName = brotli ? "system.new.dat.br" : "system.new.dat";
        const std::string dataBefore = ReadFile(pkg + "/" + dataName);
        WriteFile(dir.File("in/Maps.apk"), std::string(500000, 'm'));
        WriteFile(dir.File("in/libmaps.so"), "elf");
        auto request = Request(dir);
        // The lists are filled by position: an APK to install, a library, a folder to remove, and
        // one left empty. The folder is given relative to the system root, so "priv-app/Bloat"
        // stands for /system/priv-app/Bloat in the image.
        request.Changes = {
            {dir.Path() + "in/Maps.apk"}, {dir.Path() + "in/libmaps.so"}, {"priv-app/Bloat"}, {}};
        const auto result = RebuildBlockImage(request);
        ASSERT_TRUE(result.Succeeded);
        // all_of is also true for an empty list of steps, so this adds to the check of Succeeded
        // and cannot replace it.
        EXPECT_TRUE(std::all_of(result.Steps.begin(), result.Steps.end(),
                                [](const StepOutcome& s) { return s.Ok(); }));
        // The package's own files are only read; the work image is gone.
        EXPECT_EQ(ReadFile(pkg + "/system.transfer.list"), listBefore);
        // Compared inside EXPECT_TRUE, so a mismatch does not print the whole data file, as
        // EXPECT_EQ would.
        EXPECT_TRUE(ReadFile(pkg + "/" + dataName) == dataBefore);
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "work"));
        EXPECT_EQ(result.Written.size(), 3u);  // list, data, empty patch data
        EXPECT_EQ(ReadFile(dir.Path() + "out/system.patch.dat"), "");

        const auto list = ParseTransferList(ReadFile(dir.Path() + "out/system.transfer.list"));
        ASSERT_TRUE(list.Ok());
        EXPECT_EQ(list.List.Version, version);
        // This package has no op list that could resize the partition, so the new list may not
        // reach past the last block the old one named.
        EXPECT_LE(list.List.EndBlock(), ParseTransferList(listBefore).List.EndBlock());
        const std::string image = Installed(dir);
        EXPECT_EQ(CheckImage(image), 0);
        EXPECT_EQ(Debugfs(image, "cat /system/app/Maps/Maps.apk"), std::string(500000, 'm'));
        EXPECT_FALSE(StatInImage(image, "/system/priv-app/Bloat").Found);
        // The stored label ends in a NUL that counts towards its length. It is appended as a char,
        // because a "\0" inside the literal would end the string there and add nothing.
        EXPECT_EQ(StatInImage(image, "/system/lib/libmaps.so").Label,
                  std::string("u:object_r:system_lib_file:s0") + '\0');
        EXPECT_EQ(StatInImage(image, "/system/app/Calc/Calc.apk").Type, "regular");
    }
}

TEST(RebuildBlockImage, RefusesIncrementalPackagesAndWritesNothing) {
    struct Case {
        const char* what;
        std::string list;  // replaces the list when not empty
        std::string patch;
        // What the refusal has to name: the offending command, or the patch file when the list
        // itself is harmless.
        const char* detail;
    };
    const Case cases[] = {
        {"move", "4\n10\n0\n0\nmove abcd 2,0,5 5 2,5,10\n", "", "move"},
        {"bsdiff", "3\n10\n0\n0\nbsdiff 0 10 ab cd 2,0,5 5 2,5,10\n", "", "bsdiff"},
        {"patch data", "", "PATCHDATA", "system.patch.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string pkg = MakePackage(dir, 4, false);
        if (!c.list.empty()) WriteFile(pkg + "/system.transfer.list", c.list);
        // Written in every case. In the first two it is empty, which must not count as patch data,
        // so the command is what gets reported there.
        WriteFile(pkg + "/system.patch.dat", c.patch);
        const auto result = RebuildBlockImage(Request(dir));
        EXPECT_FALSE(result.Succeeded);
        // A single step means the refusal comes before any later stage of the rebuild has been
        // recorded.
        ASSERT_EQ(result.Steps.size(), 1u);
        EXPECT_EQ(result.Steps[0].Failure, BlockFailure::Incremental);
        EXPECT_EQ(result.Steps[0].Detail, c.detail);
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "out"));
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "work"));
    }
}

TEST(RebuildBlockImage, DynamicPartitionsGetTheirSizeLineRewritten) {
    TempDir dir;
    const std::string pkg = MakePackage(dir, 4, true);
    // The logical partition is larger than the list reaches.
    const std::uint64_t bytes = 32ull * 1024 * 1024;
    // 32 MiB is 33554432 bytes, or 8192 blocks of 4096. The vendor line is there to show that
    // other partitions keep their size.
    WriteFile(pkg + "/dynamic_partitions_op_list",
              "remove_all_groups\nadd_group main 4294967296\nadd system main\nresize system " +
                  std::to_string(bytes) + "\nresize vendor 4096\n");
    WriteFile(dir.File("in/A.apk"), "a");
    auto request = Request(dir);
    request.Changes.Apks = {dir.Path() + "in/A.apk"};
    const auto result = RebuildBlockImage(request);
    ASSERT_TRUE(result.Succeeded);
    const std::string ops = ReadFile(dir.Path() + "out/dynamic_partitions_op_list");
    // The size stays that of the partition. Taken from the end of the list instead, it would come
    // out smaller.
    EXPECT_EQ(ResizeBytes(ops, "system"), bytes);
    EXPECT_EQ(ResizeBytes(ops, "vendor"), 4096u);
    EXPECT_EQ(CheckImage(Installed(dir)), 0);
}

TEST(RebuildBlockImage, OtherFileSystemsAndMissingFilesAreReported) {
    TempDir dir;
    // A partition of no file system Tolvin changes.
    WriteFile(dir.Path() + "other.img", std::string(16 * 4096, 'z'));
    // Sixteen blocks of 'z' put 0x7A7A where ext4 keeps its magic number 0xEF53, so the image
    // unpacks well and is turned down only once its format is looked at.
    MakeBlockPackage(dir.Path() + "other.img", dir.Path() + "pkg", 4, true);
    std::filesystem::create_directories(dir.Path() + "out");
    std::filesystem::create_directories(dir.Path() + "work");
    auto result = RebuildBlockImage(Request(dir));
    EXPECT_FALSE(result.Succeeded);
    // Only the last step is compared, since steps that went well may come before the one that
    // fails.
    EXPECT_EQ(result.Steps.back().Failure, BlockFailure::NotExt4);
    // An EROFS system made by the real mkfs.erofs: its applications are read from its metadata.
    std::filesystem::remove_all(dir.Path() + "pkg");
    WriteFile(dir.File("etree/system/app/X/X.apk"), "x");
    ASSERT_EQ(testing::RunTool("mkfs.erofs", {dir.Path() + "erofs.img", dir.Path() + "etree"}), 0);
    MakeBlockPackage(dir.Path() + "erofs.img", dir.Path() + "pkg", 4, true);
    const auto scan = ScanBlockImage({dir.Path() + "pkg", dir.Path() + "work", "system", nullptr});
    ASSERT_TRUE(scan.Succeeded);
    EXPECT_EQ(scan.Format, ImageFormat::Erofs);
    ASSERT_EQ(scan.Apps.size(), 1u);
    // Path is the application's folder, and Apks holds bare file names inside it.
    EXPECT_EQ(scan.Apps[0].Path, "/system/app/X");
    EXPECT_EQ(scan.Apps[0].Apks, std::vector<std::string>{"X.apk"});

    // The transfer list stays, so half of the pair is not enough to start on.
    std::filesystem::remove(dir.Path() + "pkg/system.new.dat.br");
    result = RebuildBlockImage(Request(dir));
    ASSERT_EQ(result.Steps.size(), 1u);
    EXPECT_EQ(result.Steps[0].Failure, BlockFailure::MissingFiles);
}

TEST(ScanBlockImage, ListsTheApplicationsOfAPackage) {
    TempDir dir;
    MakePackage(dir, 4, true);
    const auto scan = ScanBlockImage({dir.Path() + "pkg", dir.Path() + "work", "system", nullptr});
    ASSERT_TRUE(scan.Succeeded);
    EXPECT_EQ(scan.Format, ImageFormat::Ext4);
    EXPECT_EQ(scan.Root, "/system");
    std::vector<std::string> names;
    for (const auto& a : scan.Apps) names.push_back(a.Group + "/" + a.Name);
    // Sorted first, so the test does not depend on the order in which the scan meets the folders.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"app/Calc", "priv-app/Bloat"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "work"));
}

TEST(RebuildBlockImage, AStopEndsTheWorkWithoutOutput) {
    TempDir dir;
    MakePackage(dir, 4, true);
    StopSignal stop;
    stop.RequestStop();
    auto request = Request(dir);
    // The request keeps a pointer, so the signal has to outlive the call. It is raised beforehand,
    // which makes the result independent of timing.
    request.Stop = &stop;
    const auto result = RebuildBlockImage(request);
    EXPECT_FALSE(result.Succeeded);
    EXPECT_EQ(result.Steps.back().Failure, BlockFailure::Stopped);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "out"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "work"));
}

}  // namespace
}  // namespace tolvin::block
