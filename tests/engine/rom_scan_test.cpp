// Scanning a real package for pre-installed applications.
#include "engine/job/rom_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/os/file_ops.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/job_events.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using Messages = std::vector<std::pair<testing::Heard, std::string>>;

// Runs ScanRom on small packages built in a temporary folder and compares the recorded messages,
// in order, with what the scan must report. Each test prepares a package, the Temp folder or the
// archiver, scans, and then reads the sink or the disk. In the message lists compared here
// ScanDone comes last, whether the scan succeeded, was refused or was stopped. A sink keeps adding
// messages, so the test that compares several scans gives each its own.
class RomScan : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialised in declaration order, so dir must stay above workspace, which reads
    // its path.
    Workspace workspace = RealWorkspace(dir.Path() + "work/");
    RecordingSink sink;
};

TEST_F(RomScan, ReportsApplicationsInListingOrderThenDone) {
    // Three of the six entries are offered: the .odex companion, the library and Folder.apk/, a
    // folder despite its name, are not.
    const auto rom = MakeRom(dir.Path() + "rom.zip", {{"system/app/A.apk", "a"},
                                                      {"system/app/A.odex", "o"},
                                                      {"system/app/B.apk", "b"},
                                                      {"system/app/Browser/Browser.apk", "w"},
                                                      {"system/app/Folder.apk/", ""},
                                                      {"system/lib/libx.so", "l"}});
    // The archive comment looks like a line naming an application; a scan that took it for an
    // entry would report a fourth item.
    SetZipComment(rom, "system/app/FromTheComment.apk\n");
    EXPECT_TRUE(ScanRom(workspace, rom, sink));
    const Messages expected = {
        {Heard::ScanItem, "system/app/A.apk"},
        {Heard::ScanItem, "system/app/B.apk"},
        {Heard::ScanItem, "system/app/Browser/Browser.apk"},
        {Heard::ScanDone, ""},
    };
    EXPECT_EQ(sink.Messages(), expected);
}

TEST_F(RomScan, ReportsOnlyDoneWhenThereIsNothingToOffer) {
    // Finding no application is still a success: the result is true and ScanDone is the single
    // message.
    EXPECT_TRUE(
        ScanRom(workspace, MakeRom(dir.Path() + "rom.zip", {{"system/lib/x.so", "l"}}), sink));
    EXPECT_EQ(sink.Messages(), Messages(1, {Heard::ScanDone, ""}));
}

// A package the job would refuse is refused by the scan with the job's own line, and offers
// nothing, not even what a failed listing read before it failed.
TEST_F(RomScan, APackageItCannotOpenOffersNothingAndSaysWhy) {
    const std::string bytes =
        ReadFile(MakeRom(dir.Path() + "apps.zip", {{"system/app/A.apk", std::string(5000, 'a')},
                                                   {"system/app/B.apk", "b"}}));
    // A zip keeps its central directory at the end, so the first half lacks it, though the data of
    // the first entries may be readable.
    WriteFile(dir.Path() + "cut.zip", bytes.substr(0, bytes.size() / 2));
    WriteFile(dir.Path() + "text.zip", "not an archive system/app/A.apk");
    MakeZip(dir.Path() + "nomanifest.zip", {{"system/app/A.apk", "a"}});
    // missing.zip is never created. An empty second field means the exact wording is not compared,
    // only that the line names the package.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing.zip", "无法读取ROM包missing.zip：No such file or directory。"},
        {"text.zip", "ROM包text.zip不是一个被支持的ROM格式或者文件已损坏。"},
        {"cut.zip", "ROM包cut.zip已损坏（7-Zip：Unexpected end of archive）。"},
        {"nomanifest.zip", ""},
    };
    for (const auto& [name, line] : cases) {
        RecordingSink heard;
        EXPECT_FALSE(ScanRom(workspace, dir.Path() + name, heard)) << name;
        // The checks below index both messages, so a wrong count has to end the test here.
        ASSERT_EQ(heard.Messages().size(), 2u) << name;
        EXPECT_EQ(heard.Messages()[0].first, Heard::Line) << name;
        if (!line.empty()) {
            EXPECT_EQ(heard.Messages()[0].second, line);
        }
        EXPECT_NE(heard.Messages()[0].second.find(name), std::string::npos);
        EXPECT_EQ(heard.Messages()[1], Messages::value_type(Heard::ScanDone, ""));
    }
}

TEST_F(RomScan, KeepsTempAndLeavesNothingInIt) {
    ScanRom(workspace, MakeRom(dir.Path() + "rom.zip", {{"system/app/A.apk", "a"}}), sink);
    EXPECT_TRUE(IsFolder(workspace.StagingRoot()));
    // The scan creates Temp itself and removes its own work from it, but leaves the folder.
    EXPECT_TRUE(std::filesystem::is_empty(workspace.StagingRoot()));
    // What others keep in Temp stays as it is.
    WriteFile(dir.File("work/Temp/job-other/stage/system/app/x.apk"), "x");
    // A scan that emptied the whole of Temp would also delete the other job's file.
    ScanRom(workspace, dir.Path() + "rom.zip", sink);
    EXPECT_EQ(ReadFile(dir.Path() + "work/Temp/job-other/stage/system/app/x.apk"), "x");
}

TEST_F(RomScan, ATempThatIsALinkIsRefusedAndNothingIsOffered) {
    const auto rom = MakeRom(dir.Path() + "rom.zip", {{"system/app/A.apk", "a"}});
    MakeFolder(dir.Path() + "elsewhere");
    // Creating a link does not create its parent folder, so the program folder has to exist first.
    MakeFolder(workspace.ProgramFolder);
    std::filesystem::create_directory_symlink(dir.Path() + "elsewhere",
                                              workspace.ProgramFolder + "Temp");
    // The package itself is good, so the link is the one reason for refusal.
    EXPECT_FALSE(ScanRom(workspace, rom, sink));
    const Messages expected = {
        {Heard::Line, "文件夹" + workspace.StagingRoot() +
                          "是一个链接或者不是文件夹，为了不误删其中的文件，处理已停止。"},
        {Heard::ScanDone, ""}};
    EXPECT_EQ(sink.Messages(), expected);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "elsewhere"));
}

TEST_F(RomScan, NonAsciiEntriesArriveAsUtf8) {
    ScanRom(workspace, MakeRom(dir.Path() + "rom.zip", {{"system/app/浏览器 Pro.apk", "a"}}), sink);
    EXPECT_EQ(sink.Texts(Heard::ScanItem), std::vector<std::string>{"system/app/浏览器 Pro.apk"});
}

// The archiver stalls on its "l" run and creates the listing file, which triggers the stop, so the
// stop arrives while the listing is running. No Line is expected: a stop is not reported as a
// failure.
TEST_F(RomScan, AStoppedScanOffersNothingAndStillEnds) {
    const std::string listing = dir.Path() + "listing";
    workspace.ArchiverPath = MakeStallingArchiver(dir.Path() + "slow7za", "l", listing);
    const auto rom = MakeRom(dir.Path() + "rom.zip", {{"system/app/A.apk", "a"}});
    StopSignal stop;
    const StopWhenCreated stopper(listing, stop);
    EXPECT_FALSE(ScanRom(workspace, rom, sink, &stop));
    EXPECT_EQ(sink.Messages(), Messages(1, {Heard::ScanDone, ""}));
}

}  // namespace
}  // namespace tolvin
