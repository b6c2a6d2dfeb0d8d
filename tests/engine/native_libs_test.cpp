// The native libraries of added applications: which ones a package carries, and their
// extraction from real packages.
#include "engine/rom/native_libs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/archive/archive_reading.h"
#include "engine/os/file_ops.h"
#include "engine/os/process_runner.h"
#include "engine/rom/added_apps.h"
#include "engine/rom/job_events.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using Names = std::vector<std::string>;

// The defaults describe a regular file of one byte, so a case spells out only what makes it
// different. Fields not named here keep their own defaults.
ArchiveEntry Entry(const std::string& path, std::uint64_t size = 1,
                   const std::string& attributes = " -rw-r--r--") {
    return ArchiveEntry{.Path = path, .Size = size, .Attributes = attributes};
}

Names EntriesOf(const LibrariesByAbi& libraries, const std::string& abi) {
    Names entries;
    // Asked before at(), which throws for a missing key. An ABI without libraries thus gives an
    // empty list.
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
    // Two keys in all: an ABI whose only entry is a folder, like lib/armeabi, must not appear with
    // an empty list.
    EXPECT_EQ(libraries.size(), 2u);
}

TEST(PackagedLibraries, ALinkInThePackageIsNeverFollowed) {
    TempDir dir;
    // A package whose "library" is a link to a file of this machine.
    WriteFile(dir.File("tree/lib/armeabi-v7a/libok.so"), "ok");
    // Without the link the package would lack the very entry under test, so a failure here ends
    // the test.
    ASSERT_EQ(symlink("/etc/hostname", (dir.Path() + "tree/lib/armeabi-v7a/libevil.so").c_str()),
              0);
    // Runs inside tree so that the entry names start with lib/. The switch -snl stores the link as
    // a link instead of the content it points to.
    RunRequest zip{"7za",
                   {"a", "-tzip", "-snl", "-y", "--", dir.Path() + "Evil.apk", "lib"},
                   dir.Path() + "tree"};
    ASSERT_TRUE(RunAndWait(zip).Succeeded());
    const Workspace workspace = RealWorkspace(dir.Path());
    const auto listed = ListAllEntries(workspace, dir.Path() + "Evil.apk");
    ASSERT_TRUE(listed);
    const auto libraries = FindPackagedLibraries(*listed);
    // The link is left out when the listing is read, so it never reaches the list given to the
    // extractor.
    EXPECT_EQ(EntriesOf(libraries, "armeabi-v7a"), Names{"lib/armeabi-v7a/libok.so"});
    LibraryExtractor extractor(workspace, dir.Path() + "work/");
    long exitCode = 0;
    // Takes only the libraries of one ABI and returns their folder. The path ends with a slash, as
    // the file names are appended directly below.
    const auto folder = extractor.Extract(dir.Path() + "Evil.apk", libraries.at("armeabi-v7a"),
                                          "armeabi-v7a", exitCode);
    ASSERT_TRUE(folder);
    EXPECT_EQ(ReadFile(*folder + "libok.so"), "ok");
    EXPECT_FALSE(PathExists(*folder + "libevil.so"));
}

TEST(PackagedLibraries, AFailedExtractionIsReportedWithTheArchiversCode) {
    TempDir dir;
    Workspace workspace = RealWorkspace(dir.Path());
    const auto package = MakeZip(dir.Path() + "apps/Maps.apk",
                                 {{"classes.dex", "d"}, {"lib/armeabi-v7a/libmaps.so", "maps"}});
    RecordingSink sink;
    AddedApplications apps(workspace, dir.Path() + "work/");
    // Must run before the archiver is swapped, since the package has to be read properly first.
    apps.Inspect({{package}}, sink);
    // From here on extraction ends with code 2. The test relies on apps seeing this change to
    // workspace although it was constructed earlier.
    workspace.ArchiverPath = MakeFakeArchiver(dir.Path() + "fake7za", {{"e", 2}}, false);
    // The same ABI as the library in the package, so that there is something to extract.
    DeviceFacts device{.Abis = AbisFromBuildProp("ro.product.cpu.abi=armeabi-v7a\n")};
    // When its libraries cannot be unpacked, the application contributes no files at all, not even
    // its package.
    EXPECT_TRUE(apps.FilesFor(device, true, {}, sink).empty());
    std::vector<JobEvent> failed;
    for (const auto& event : sink.Events()) {
        if (event.Kind == JobEventKind::LibrariesNotExtracted) failed.push_back(event);
    }
    // An ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front().ExitCode, 2);
    EXPECT_TRUE(IsFailure(JobEventKind::LibrariesNotExtracted));
}

}  // namespace
}  // namespace tolvin
