// Scanning a real package for pre-installed applications.
#include "engine/rom_scan.h"

#include <gtest/gtest.h>

#include "engine/file_ops.h"
#include "engine/job_events.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;

class RomScan : public ::testing::Test {
protected:
    TempDir dir;
    Workspace workspace = RealWorkspace(dir.Path());
    RecordingSink sink;
};

TEST_F(RomScan, ReportsApplicationsInListingOrderThenDone) {
    const auto rom = MakeRom(dir.Path() + "rom.zip", {{"system/app/A.apk", "a"},
                                                      {"system/app/A.odex", "o"},
                                                      {"system/app/B.apk", "b"},
                                                      {"system/app/Browser/Browser.apk", "w"},
                                                      {"system/lib/libx.so", "l"}});
    ScanRom(workspace, rom, sink);
    const std::vector<std::pair<WorkerMessage, std::string>> expected = {
        {UM_SCAN_ITEM, "system/app/A.apk"},
        {UM_SCAN_ITEM, "system/app/B.apk"},
        {UM_SCAN_ITEM, "system/app/Browser/Browser.apk"},
        {UM_SCAN_DONE, ""},
    };
    EXPECT_EQ(sink.Messages(), expected);
}

TEST_F(RomScan, ReportsOnlyDoneForAPackageWithoutApplications) {
    ScanRom(workspace, MakeRom(dir.Path() + "rom.zip", {{"system/lib/libx.so", "l"}}), sink);
    ScanRom(workspace, dir.Path() + "missing.zip", sink);
    WriteFile(dir.Path() + "text.zip", "not an archive system/app/A.apk");
    ScanRom(workspace, dir.Path() + "text.zip", sink);
    const std::vector<std::pair<WorkerMessage, std::string>> expected(3, {UM_SCAN_DONE, ""});
    EXPECT_EQ(sink.Messages(), expected);
}

TEST_F(RomScan, LeavesNoWorkFilesBehind) {
    ScanRom(workspace, MakeRom(dir.Path() + "rom.zip", {{"system/app/A.apk", "a"}}), sink);
    EXPECT_FALSE(PathExists(workspace.StagingRoot()));
}

TEST_F(RomScan, NonAsciiEntriesArriveAsUtf8) {
    ScanRom(workspace, MakeRom(dir.Path() + "rom.zip", {{"system/app/浏览器 Pro.apk", "a"}}), sink);
    EXPECT_EQ(sink.Texts(UM_SCAN_ITEM), std::vector<std::string>{"system/app/浏览器 Pro.apk"});
}

}  // namespace
}  // namespace tolvin
