// Scanning a real package for pre-installed applications.
#include "engine/job/rom_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/os/file_ops.h"
#include "engine/rom/job_events.h"
#include "engine/os/stop_signal.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using Messages = std::vector<std::pair<WorkerMessage, std::string>>;

class RomScan : public ::testing::Test {
protected:
    TempDir dir;
    Workspace workspace = RealWorkspace(dir.Path() + "work/");
    RecordingSink sink;
};

TEST_F(RomScan, ReportsApplicationsInListingOrderThenDone) {
    const auto rom = MakeRom(dir.Path() + "rom.zip", {{"system/app/A.apk", "a"},
                                                      {"system/app/A.odex", "o"},
                                                      {"system/app/B.apk", "b"},
                                                      {"system/app/Browser/Browser.apk", "w"},
                                                      {"system/app/Folder.apk/", ""},
                                                      {"system/lib/libx.so", "l"}});
    SetZipComment(rom, "system/app/FromTheComment.apk\n");
    EXPECT_TRUE(ScanRom(workspace, rom, sink));
    const Messages expected = {
        {UM_SCAN_ITEM, "system/app/A.apk"},
        {UM_SCAN_ITEM, "system/app/B.apk"},
        {UM_SCAN_ITEM, "system/app/Browser/Browser.apk"},
        {UM_SCAN_DONE, ""},
    };
    EXPECT_EQ(sink.Messages(), expected);
}

TEST_F(RomScan, ReportsOnlyDoneWhenThereIsNothingToOffer) {
    EXPECT_TRUE(
        ScanRom(workspace, MakeRom(dir.Path() + "rom.zip", {{"system/lib/x.so", "l"}}), sink));
    // A listing that failed offers nothing, not even what it listed before failing.
    const std::string bytes =
        ReadFile(MakeRom(dir.Path() + "apps.zip", {{"system/app/A.apk", std::string(5000, 'a')},
                                                   {"system/app/B.apk", "b"}}));
    WriteFile(dir.Path() + "cut.zip", bytes.substr(0, bytes.size() / 2));
    WriteFile(dir.Path() + "text.zip", "not an archive system/app/A.apk");
    for (const char* failing : {"missing.zip", "text.zip", "cut.zip"}) {
        EXPECT_FALSE(ScanRom(workspace, dir.Path() + failing, sink)) << failing;
    }
    EXPECT_EQ(sink.Messages(), Messages(4, {UM_SCAN_DONE, ""}));
}

TEST_F(RomScan, KeepsTempAndLeavesNothingInIt) {
    ScanRom(workspace, MakeRom(dir.Path() + "rom.zip", {{"system/app/A.apk", "a"}}), sink);
    EXPECT_TRUE(IsFolder(workspace.StagingRoot()));
    EXPECT_TRUE(std::filesystem::is_empty(workspace.StagingRoot()));
    // What others keep in Temp stays as it is.
    WriteFile(dir.File("work/Temp/job-other/stage/system/app/x.apk"), "x");
    ScanRom(workspace, dir.Path() + "rom.zip", sink);
    EXPECT_EQ(ReadFile(dir.Path() + "work/Temp/job-other/stage/system/app/x.apk"), "x");
}

TEST_F(RomScan, ATempThatIsALinkIsRefusedAndNothingIsOffered) {
    const auto rom = MakeRom(dir.Path() + "rom.zip", {{"system/app/A.apk", "a"}});
    MakeFolder(dir.Path() + "elsewhere");
    MakeFolder(workspace.ProgramFolder);
    std::filesystem::create_directory_symlink(dir.Path() + "elsewhere",
                                              workspace.ProgramFolder + "Temp");
    EXPECT_FALSE(ScanRom(workspace, rom, sink));
    const Messages expected = {
        {UM_LOG_LINE, "文件夹" + workspace.StagingRoot() +
                          "是一个链接或者不是文件夹，为了不误删其中的文件，处理已停止。"},
        {UM_SCAN_DONE, ""}};
    EXPECT_EQ(sink.Messages(), expected);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "elsewhere"));
}

TEST_F(RomScan, NonAsciiEntriesArriveAsUtf8) {
    ScanRom(workspace, MakeRom(dir.Path() + "rom.zip", {{"system/app/浏览器 Pro.apk", "a"}}), sink);
    EXPECT_EQ(sink.Texts(UM_SCAN_ITEM), std::vector<std::string>{"system/app/浏览器 Pro.apk"});
}

TEST_F(RomScan, AStoppedScanOffersNothingAndStillEnds) {
    const std::string listing = dir.Path() + "listing";
    workspace.ArchiverPath = MakeStallingArchiver(dir.Path() + "slow7za", "l", listing);
    const auto rom = MakeRom(dir.Path() + "rom.zip", {{"system/app/A.apk", "a"}});
    StopSignal stop;
    const StopWhenCreated stopper(listing, stop);
    EXPECT_FALSE(ScanRom(workspace, rom, sink, &stop));
    EXPECT_EQ(sink.Messages(), Messages(1, {UM_SCAN_DONE, ""}));
}

}  // namespace
}  // namespace tolvin
