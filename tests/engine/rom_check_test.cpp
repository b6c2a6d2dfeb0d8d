// Which files count as supported ROM packages, on real packages listed by the real 7za.
#include "engine/rom_check.h"

#include <gtest/gtest.h>

#include "engine/file_ops.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;

class RomCheck : public ::testing::Test {
protected:
    TempDir dir;
    Workspace workspace = RealWorkspace(dir.Path());
    std::string work = dir.Path() + "work/";
    RomCheck() { MakeFolder(work); }

    bool Check(const std::string& path) { return CheckRomPackage(workspace, work, path); }
    bool WorkFilesGone() {
        return !PathExists(work + "check.bat") && !PathExists(work + "list.txt");
    }
};

TEST_F(RomCheck, AcceptsOnlyPackagesThatCarryTheManifest) {
    EXPECT_TRUE(Check(MakeRom(dir.Path() + "rom.zip", {{"system/app/A.apk", "a"}})));
    EXPECT_TRUE(Check(MakeZip(dir.Path() + "nested.zip", {{"extra/META-INF/MANIFEST.MF", "m"}})));
    EXPECT_FALSE(Check(MakeZip(dir.Path() + "lower.zip", {{"meta-inf/manifest.mf", "m"}})));
    EXPECT_FALSE(Check(MakeZip(dir.Path() + "plain.zip", {{"readme.txt", "r"}})));
    WriteFile(dir.Path() + "text.zip", "this is not an archive\nMETA-INF/MANIFEST.MF\n");
    EXPECT_FALSE(Check(dir.Path() + "text.zip"));
    EXPECT_FALSE(Check(dir.Path() + "missing.zip"));
    EXPECT_TRUE(WorkFilesGone());
}

TEST_F(RomCheck, ARomNamedRomIsRecognisedByItsContent) {
    EXPECT_TRUE(Check(MakeRom(dir.Path() + "update.rom", {})));
}

TEST_F(RomCheck, HostileNamesAreTakenLiterally) {
    // A wildcard in the name must not select the neighbour that does carry a manifest.
    MakeRom(dir.Path() + "rx.zip", {});
    WriteFile(dir.Path() + "r*.zip", "not an archive");
    WriteFile(dir.Path() + "r?.zip", "not an archive");
    EXPECT_FALSE(Check(dir.Path() + "r*.zip"));
    EXPECT_FALSE(Check(dir.Path() + "r?.zip"));
    for (const std::string name : {"a b.zip", "$HOME.zip", "中文 包.zip", "it's.zip", "-rf.zip",
                                   "semi;colon&amp.zip", "`tick`.zip"}) {
        EXPECT_TRUE(Check(MakeRom(dir.Path() + name, {}))) << name;
    }
    EXPECT_TRUE(WorkFilesGone());
}

TEST_F(RomCheck, APathWithAQuoteIsRefusedWithoutRunningAnything) {
    const std::string quoted = dir.Path() + "say \"hi\".zip";
    MakeRom(quoted, {});
    EXPECT_FALSE(Check(quoted));
    EXPECT_FALSE(PathExists(work + "check.bat"));
}

TEST_F(RomCheck, AMissingArchiverRejectsEveryPackage) {
    workspace.ArchiverPath = dir.Path() + "no-archiver";
    EXPECT_FALSE(Check(MakeRom(dir.Path() + "rom.zip", {})));
    // The redirection made an empty listing before the start failed; it holds nothing.
    EXPECT_FALSE(PathExists(work + "check.bat"));
    EXPECT_EQ(GetFileSizeOrZero(work + "list.txt"), 0u);
}

}  // namespace
}  // namespace tolvin
