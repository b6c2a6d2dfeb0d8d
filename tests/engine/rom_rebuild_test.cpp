// Rebuilding one package: removals with companions, the staged tree, failures, and that
// the chosen package and the output path are never left damaged.
#include "engine/rom_rebuild.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/file_ops.h"
#include "engine/job_events.h"
#include "engine/path_rules.h"
#include "tests/support/recording_sink.h"
#include "engine/stop_signal.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using Entries = std::vector<std::string>;

bool Has(const Entries& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

class RomRebuild : public ::testing::Test {
protected:
    TempDir dir;
    Workspace workspace = RealWorkspace(dir.Path());
    std::string stage = dir.Path() + "stage/";
    RecordingSink sink;
    std::string rom;

    void SetUp() override {
        MakeFolder(workspace.OutputFolder());
        WriteFile(dir.File("stage/system/app/new.apk"), "new app");
        WriteFile(dir.File("stage/system/lib/libx.so"), "lib");
        rom = MakeRom(dir.Path() + "in/update.zip", {{"system/app/Browser.apk", "b"},
                                                     {"system/app/Browser.odex", "bo"},
                                                     {"system/app/Notes", "n"},
                                                     {"system/app/Notes.odex", "no"},
                                                     {"system/app/Keep.apk", "k"},
                                                     {"system/app/Keep.odex", "ko"},
                                                     {"system/app/Lonely.apk", "l"}});
    }
    std::string Output() const { return workspace.OutputFolder() + "update.zip"; }
    bool Rebuild(const JobInputs& inputs) {
        return RebuildRom(workspace, rom, FileNamePart(rom), inputs, stage, sink);
    }
    // Nothing but the result may remain in NewRom: no temporary package.
    Entries OutputFolderFiles() const {
        Entries files;
        for (const auto& entry : std::filesystem::directory_iterator(workspace.OutputFolder())) {
            files.push_back(entry.path().filename().string());
        }
        return files;
    }
};

TEST_F(RomRebuild, AddsTheStagedTreeAndLeavesTheSourceUntouched) {
    const std::string before = ReadFile(rom);
    ASSERT_TRUE(Rebuild({}));
    const auto entries = ZipEntries(Output());
    EXPECT_TRUE(Has(entries, "system/app/new.apk"));
    EXPECT_TRUE(Has(entries, "system/lib/libx.so"));
    EXPECT_TRUE(Has(entries, "system/app/Browser.apk"));
    EXPECT_EQ(ZipEntryContent(Output(), "system/lib/libx.so"), "lib");
    EXPECT_EQ(ReadFile(rom), before);
    EXPECT_TRUE(sink.Messages().empty()) << "no removal wanted: no lines";
}

TEST_F(RomRebuild, RemovesMarkedEntriesWithTheirCompanions) {
    JobInputs inputs;
    inputs.RemovalWanted = true;
    // Lonely.apk has no companion; an entry that is not there at all removes nothing.
    inputs.RemovalEntries = {"system/app/Browser.apk", "system/app/Notes", "system/app/Lonely.apk",
                             "system/app/Absent.apk"};
    ASSERT_TRUE(Rebuild(inputs));
    const auto entries = ZipEntries(Output());
    for (const char* gone :
         {"system/app/Browser.apk", "system/app/Browser.odex", "system/app/Notes",
          "system/app/Notes.odex", "system/app/Lonely.apk"}) {
        EXPECT_FALSE(Has(entries, gone)) << gone;
    }
    EXPECT_TRUE(Has(entries, "system/app/Keep.apk"));
    EXPECT_TRUE(Has(entries, "system/app/Keep.odex"));
    EXPECT_EQ(sink.Texts(UM_LOG_LINE),
              (Entries{"清理update.zip 中的预装软件。", "清除system/app/Browser.apk 成功。",
                       "清除system/app/Notes 成功。", "清除system/app/Lonely.apk 成功。",
                       "清除system/app/Absent.apk 成功。"}));
}

TEST_F(RomRebuild, RemovalEntriesAreNamesNotWildcards) {
    JobInputs inputs;
    inputs.RemovalWanted = true;
    inputs.RemovalEntries = {"system/app/*.apk", "system/app/K??p.apk"};
    ASSERT_TRUE(Rebuild(inputs));
    const auto entries = ZipEntries(Output());
    EXPECT_TRUE(Has(entries, "system/app/Browser.apk"));
    EXPECT_TRUE(Has(entries, "system/app/Keep.apk"));
}

TEST_F(RomRebuild, ARemovalThatFailsIsReportedWithItsCodeAndTheLoopGoesOn) {
    workspace.ArchiverPath = MakeFakeArchiver(dir.Path() + "fake7za", {{"d", 2}}, false);
    JobInputs inputs;
    inputs.RemovalWanted = true;
    inputs.RemovalEntries = {"system/app/Browser.apk", "system/app/Keep.apk"};
    EXPECT_TRUE(Rebuild(inputs)) << "the add decides the result";
    EXPECT_EQ(sink.Texts(UM_LOG_LINE),
              (Entries{"清理update.zip 中的预装软件。", "清除system/app/Browser.apk失败，错误码：2",
                       "清除system/app/Keep.apk失败，错误码：2"}));
    // The failed removals changed nothing: entries and companions are all still there.
    const auto entries = ZipEntries(Output());
    EXPECT_TRUE(Has(entries, "system/app/Browser.apk"));
    EXPECT_TRUE(Has(entries, "system/app/Browser.odex"));
    EXPECT_TRUE(Has(entries, "system/app/Keep.odex"));
}

TEST_F(RomRebuild, WhenTheJointRemovalFailsEachEntryIsTriedAlone) {
    // An archiver that refuses any removal naming Keep.apk and otherwise does the real work.
    const std::string fake = dir.Path() + "picky7za";
    WriteFile(fake,
              "#!/bin/sh\n"
              "if [ \"$1\" = d ]; then for a in \"$@\"; do\n"
              "  [ \"$a\" = system/app/Keep.apk ] && exit 2; done; fi\n"
              "exec 7za \"$@\"\n");
    ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
    workspace.ArchiverPath = fake;
    JobInputs inputs;
    inputs.RemovalWanted = true;
    inputs.RemovalEntries = {"system/app/Browser.apk", "system/app/Keep.apk", "system/app/Notes"};
    ASSERT_TRUE(Rebuild(inputs));
    EXPECT_EQ(sink.Texts(UM_LOG_LINE),
              (Entries{"清理update.zip 中的预装软件。", "清除system/app/Browser.apk 成功。",
                       "清除system/app/Keep.apk失败，错误码：2", "清除system/app/Notes 成功。"}));
    const auto entries = ZipEntries(Output());
    EXPECT_FALSE(Has(entries, "system/app/Browser.odex"));
    EXPECT_FALSE(Has(entries, "system/app/Notes"));
    EXPECT_TRUE(Has(entries, "system/app/Keep.apk"));
    EXPECT_TRUE(Has(entries, "system/app/Keep.odex")) << "a failed removal keeps its companion";
}

TEST_F(RomRebuild, AFailedAddLeavesNoFileAtTheOutputPath) {
    workspace.ArchiverPath = MakeFakeArchiver(dir.Path() + "fake7za", {{"a", 1}}, true);
    EXPECT_FALSE(Rebuild({}));
    EXPECT_TRUE(OutputFolderFiles().empty());
    EXPECT_EQ(GetFileSizeOrZero(rom) > 0, true);
}

// A good package from an earlier job is worth more than nothing: a rebuild that failed or
// was stopped must not take it away.
TEST_F(RomRebuild, AFailedOrStoppedRebuildKeepsAnEarlierOutput) {
    WriteFile(Output(), "an earlier result");
    workspace.ArchiverPath = MakeFakeArchiver(dir.Path() + "fake7za", {{"a", 1}}, true);
    EXPECT_FALSE(Rebuild({}));
    EXPECT_EQ(ReadFile(Output()), "an earlier result");
    EXPECT_EQ(OutputFolderFiles().size(), 1u);

    const std::string adding = dir.Path() + "adding";
    workspace.ArchiverPath = MakeStallingArchiver(dir.Path() + "slow7za", "a", adding, {}, true);
    StopSignal stop;
    std::thread stopper([&] {
        while (!PathExists(adding)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.RequestStop();
    });
    EXPECT_FALSE(RebuildRom(workspace, rom, FileNamePart(rom), {}, stage, sink, &stop));
    stopper.join();
    EXPECT_EQ(ReadFile(Output()), "an earlier result");
    EXPECT_EQ(OutputFolderFiles().size(), 1u);
}

TEST_F(RomRebuild, AStopDuringTheAddLeavesNothingInTheOutputFolder) {
    const std::string adding = dir.Path() + "adding";
    workspace.ArchiverPath = MakeStallingArchiver(dir.Path() + "slow7za", "a", adding, {}, true);
    StopSignal stop;
    std::thread stopper([&] {
        while (!PathExists(adding)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.RequestStop();
    });
    EXPECT_FALSE(RebuildRom(workspace, rom, FileNamePart(rom), {}, stage, sink, &stop));
    stopper.join();
    EXPECT_TRUE(OutputFolderFiles().empty());
}

TEST_F(RomRebuild, AnArchiverThatCannotStartFailsTheRebuildWithALine) {
    workspace.ArchiverPath = dir.Path() + "no-such-7za";
    EXPECT_FALSE(Rebuild({}));
    EXPECT_FALSE(PathExists(Output()));
    ASSERT_EQ(sink.Texts(UM_LOG_LINE).size(), 1u);
    EXPECT_NE(sink.Texts(UM_LOG_LINE)[0].find("no-such-7za"), std::string::npos);
}

TEST_F(RomRebuild, AFailedCopyFailsTheRebuildAndSaysSo) {
    rom = dir.Path() + "in/vanished.zip";
    EXPECT_FALSE(Rebuild({}));
    EXPECT_EQ(sink.Texts(UM_LOG_LINE), Entries{"复制ROM包vanished.zip到NewRom文件夹失败。"});
    EXPECT_FALSE(PathExists(workspace.OutputFolder() + "vanished.zip"));
}

TEST_F(RomRebuild, APackageChosenFromNewRomIsNeverWritten) {
    // The chosen package is the very file its output would replace.
    rom = MakeRom(Output(), {{"system/app/Mine.apk", "m"}});
    const std::string before = ReadFile(rom);
    EXPECT_FALSE(Rebuild({}));
    workspace.ArchiverPath = MakeFakeArchiver(dir.Path() + "fake7za", {{"a", 2}}, false);
    EXPECT_FALSE(Rebuild({}));
    EXPECT_EQ(ReadFile(rom), before);
    EXPECT_EQ(sink.Texts(UM_LOG_LINE),
              Entries(2, "ROM包update.zip就是NewRom文件夹中的输出文件，新包不能覆盖它，已跳过。"));
    EXPECT_EQ(OutputFolderFiles(), Entries{"update.zip"});
}

TEST_F(RomRebuild, AnEarlierResultIsReplaced) {
    WriteFile(Output(), "an earlier result");
    ASSERT_TRUE(Rebuild({}));
    EXPECT_TRUE(Has(ZipEntries(Output()), "system/app/new.apk"));
}

}  // namespace
}  // namespace tolvin
