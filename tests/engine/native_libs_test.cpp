// The native libraries of added applications: which ones a package carries, which ABI a ROM
// gets, and extraction from real packages into the staged system/lib.
#include "engine/rom/native_libs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/os/file_ops.h"
#include "engine/os/process_runner.h"
#include "engine/rom/job_events.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using Names = std::vector<std::string>;

ArchiveEntry Entry(const std::string& path, std::uint64_t size = 1,
                   const std::string& attributes = " -rw-r--r--") {
    return ArchiveEntry{.Path = path, .Size = size, .Attributes = attributes};
}

Names EntriesOf(const LibrariesByAbi& libraries, const std::string& abi) {
    Names entries;
    if (libraries.count(abi)) {
        for (const auto& library : libraries.at(abi)) entries.push_back(library.Entry);
    }
    return entries;
}

TEST(PackagedLibraries, TakesWhatThePackageManagerWouldUnpack) {
    const auto libraries = FindPackagedLibraries({
        Entry("lib/armeabi-v7a/libmain.so"),
        Entry("lib/armeabi-v7a/libc++_shared.so"),
        Entry("lib/x86/libmain.so"),
        Entry("lib/armeabi-v7a/sub/libdeep.so"),  // deeper than lib/<abi>/
        Entry("lib/armeabi-v7a/main.so"),         // not lib*.so
        Entry("lib/armeabi-v7a/libnotes.txt"),
        Entry("lib/armeabi-v7a/lib bad.so"),                     // a blank
        Entry("lib/armeabi-v7a/libevil.so", 13, " lrwxrwxrwx"),  // a link
        Entry("assets/lib/armeabi-v7a/libasset.so"),
        Entry("lib/libtop.so"),
        ArchiveEntry{.Path = "lib/armeabi", .IsFolder = true},
    });
    EXPECT_EQ(EntriesOf(libraries, "armeabi-v7a"),
              (Names{"lib/armeabi-v7a/libmain.so", "lib/armeabi-v7a/libc++_shared.so"}));
    EXPECT_EQ(EntriesOf(libraries, "x86"), Names{"lib/x86/libmain.so"});
    EXPECT_EQ(libraries.size(), 2u);
}

struct AbiCase {
    Names abis;
    bool x86Rom;
    std::optional<std::string> chosen;
};

TEST(PackagedLibraries, OneAbiIsChosenForTheRom) {
    const std::vector<AbiCase> cases = {
        {{"armeabi", "armeabi-v7a", "x86"}, false, "armeabi-v7a"},
        {{"armeabi", "x86"}, false, "armeabi"},
        {{"x86"}, false, std::nullopt},
        {{"arm64-v8a"}, false, std::nullopt},
        {{"armeabi", "armeabi-v7a", "x86"}, true, "x86"},
        {{"armeabi-v7a"}, true, "armeabi-v7a"},  // through the phone's ARM translator
        {{"mips"}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        LibrariesByAbi libraries;
        for (const auto& abi : c.abis)
            libraries[abi].push_back({"lib/" + abi + "/liba.so", "liba.so", 1});
        EXPECT_EQ(ChooseLibraryAbi(libraries, c.x86Rom), c.chosen) << c.abis.front() << c.x86Rom;
    }
}

TEST(PackagedLibraries, TheRomsAbiComesFromBuildPropElseFromTheArmTranslator) {
    RomContents plain, houdini, armFolder;
    plain.Add(Entry("system/lib/libc.so"));
    houdini.Add(Entry("system/lib/libhoudini.so"));
    armFolder.Add(Entry("system/lib/arm/libc.so"));
    EXPECT_FALSE(RomIsX86(plain, std::nullopt));
    EXPECT_TRUE(RomIsX86(houdini, std::nullopt));
    EXPECT_TRUE(RomIsX86(armFolder, std::nullopt));
    EXPECT_TRUE(RomIsX86(plain, "ro.build.id=X\r\nro.product.cpu.abi=x86\r\n"));
    EXPECT_TRUE(RomIsX86(plain, "ro.product.cpu.abi=x86_64\nro.product.cpu.abi2=armeabi\n"));
    EXPECT_FALSE(RomIsX86(houdini, "ro.product.cpu.abi=armeabi-v7a\n"));
    // Other keys that merely start alike say nothing.
    EXPECT_FALSE(RomIsX86(plain, "ro.product.cpu.abilist=x86\n"));
    EXPECT_TRUE(RomIsX86(houdini, "ro.product.model=x\n"));
}

class Libraries : public ::testing::Test {
protected:
    TempDir dir;
    Workspace workspace = RealWorkspace(dir.Path());
    RecordingSink sink;
    std::string libFolder = dir.Path() + "stage/system/lib/";

    std::string TwoAbiPackage() {
        return MakeZip(dir.Path() + "apps/Maps.apk", {{"AndroidManifest.xml", "m"},
                                                      {"classes.dex", "d"},
                                                      {"lib/armeabi-v7a/libmaps.so", "arm maps"},
                                                      {"lib/armeabi-v7a/libgl.so", "arm gl"},
                                                      {"lib/x86/libmaps.so", "x86 maps"},
                                                      {"lib/x86/libgl.so", "x86 gl"}});
    }
    std::vector<JobEvent> EventsOf(JobEventKind kind) const {
        std::vector<JobEvent> found;
        for (const auto& event : sink.Events()) {
            if (event.Kind == kind) found.push_back(event);
        }
        return found;
    }
};

TEST_F(Libraries, AnArmRomGetsTheArmLibrariesAndAnX86RomTheX86Ones) {
    NativeLibraries libraries(workspace, dir.Path() + "work/");
    libraries.Inspect({TwoAbiPackage()});
    ASSERT_TRUE(libraries.Any());
    EXPECT_TRUE(libraries.DependsOnRomAbi());

    auto placed = libraries.StageFor(false, libFolder, {}, sink);
    EXPECT_EQ(placed, (Names{libFolder + "libgl.so", libFolder + "libmaps.so"}));  // listing order
    EXPECT_EQ(ReadFile(libFolder + "libmaps.so"), "arm maps");
    EXPECT_EQ(ReadFile(libFolder + "libgl.so"), "arm gl");
    ASSERT_EQ(EventsOf(JobEventKind::LibrariesStaged).size(), 1u);
    const JobEvent staged = EventsOf(JobEventKind::LibrariesStaged).front();
    EXPECT_EQ(staged.Subject, "Maps.apk");
    EXPECT_EQ(staged.Detail, "armeabi-v7a");
    EXPECT_EQ(staged.Items, (Names{"libgl.so", "libmaps.so"}));

    for (const auto& path : placed) RemoveFile(path);
    placed = libraries.StageFor(true, libFolder, {}, sink);
    EXPECT_EQ(placed.size(), 2u);
    EXPECT_EQ(ReadFile(libFolder + "libmaps.so"), "x86 maps");
    EXPECT_EQ(EventsOf(JobEventKind::LibrariesStaged).back().Detail, "x86");
}

TEST_F(Libraries, ANameAlreadyStagedIsKeptAndSaidSo) {
    WriteFile(dir.File("stage/system/lib/libgl.so"), "chosen by the user");
    NativeLibraries libraries(workspace, dir.Path() + "work/");
    libraries.Inspect({TwoAbiPackage()});
    const auto placed = libraries.StageFor(false, libFolder, {}, sink);
    EXPECT_EQ(placed, Names{libFolder + "libmaps.so"});
    EXPECT_EQ(ReadFile(libFolder + "libgl.so"), "chosen by the user");
    ASSERT_EQ(EventsOf(JobEventKind::LibraryNameTaken).size(), 1u);
    EXPECT_EQ(EventsOf(JobEventKind::LibraryNameTaken).front().Subject, "libgl.so");
    EXPECT_EQ(EventsOf(JobEventKind::LibrariesStaged).front().Items, Names{"libmaps.so"});
}

TEST_F(Libraries, PackagesWithoutFittingLibrariesAddNothing) {
    const auto plain = MakeZip(dir.Path() + "apps/Notes.apk", {{"classes.dex", "d"}});
    const auto x86Only = MakeZip(dir.Path() + "apps/Game.apk", {{"lib/x86/libgame.so", "g"}});
    WriteFile(dir.Path() + "apps/Broken.apk", "not a zip");
    NativeLibraries libraries(workspace, dir.Path() + "work/");
    libraries.Inspect({plain, x86Only, dir.Path() + "apps/Broken.apk"});
    EXPECT_TRUE(libraries.StageFor(false, libFolder, {}, sink).empty());
    // Only the package that has libraries, none of them for this ROM, gets a line.
    ASSERT_EQ(sink.Events().size(), 1u);
    EXPECT_EQ(sink.Events().front().Kind, JobEventKind::LibrariesUnsuitable);
    EXPECT_EQ(sink.Events().front().Subject, "Game.apk");
    EXPECT_EQ(sink.Events().front().Items, Names{"x86"});
    EXPECT_FALSE(PathExists(libFolder));
}

TEST_F(Libraries, ALinkInThePackageIsNeverFollowed) {
    // A package whose "library" is a link to a file of this machine.
    WriteFile(dir.File("tree/lib/armeabi-v7a/libok.so"), "ok");
    ASSERT_EQ(symlink("/etc/hostname", (dir.Path() + "tree/lib/armeabi-v7a/libevil.so").c_str()),
              0);
    RunRequest zip{"7za",
                   {"a", "-tzip", "-snl", "-y", "--", dir.Path() + "Evil.apk", "lib"},
                   dir.Path() + "tree"};
    ASSERT_TRUE(RunAndWait(zip).Succeeded());
    NativeLibraries libraries(workspace, dir.Path() + "work/");
    libraries.Inspect({dir.Path() + "Evil.apk"});
    EXPECT_EQ(libraries.StageFor(false, libFolder, {}, sink), Names{libFolder + "libok.so"});
    EXPECT_FALSE(PathExists(libFolder + "libevil.so"));
}

TEST_F(Libraries, AFailedExtractionIsReportedWithTheArchiversCode) {
    const auto package = TwoAbiPackage();
    NativeLibraries libraries(workspace, dir.Path() + "work/");
    libraries.Inspect({package});
    workspace.ArchiverPath = MakeFakeArchiver(dir.Path() + "fake7za", {{"e", 2}}, false);
    EXPECT_TRUE(libraries.StageFor(false, libFolder, {}, sink).empty());
    ASSERT_EQ(EventsOf(JobEventKind::LibrariesNotExtracted).size(), 1u);
    EXPECT_EQ(EventsOf(JobEventKind::LibrariesNotExtracted).front().ExitCode, 2);
    EXPECT_TRUE(IsFailure(JobEventKind::LibrariesNotExtracted));
}

}  // namespace
}  // namespace tolvin
