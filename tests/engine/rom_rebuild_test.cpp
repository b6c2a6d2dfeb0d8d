// Rebuilding one package: removals with companions, the staged tree, failures, and that
// the chosen package and the output path are never left damaged.
#include "engine/rom/rom_rebuild.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "engine/archive/rom_check.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/job_events.h"
#include "tests/support/lines.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using Entries = std::vector<std::string>;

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
    // What the package's check lists; the rebuild plans with it and checks against it.
    RomContents Source() const {
        RomContents contents;
        CheckRomPackage(RealWorkspace(dir.Path()), rom, nullptr, &contents);
        return contents;
    }
    bool Rebuild(const JobInputs& inputs, StopSignal* stop = nullptr) {
        return RebuildAs(FileNamePart(rom), inputs, Source(), stop);
    }
    // The rebuild of rom as its opening listed it in source, written to NewRom/outputName.
    bool RebuildAs(const std::string& outputName, const JobInputs& inputs, RomContents source,
                   StopSignal* stop = nullptr, JobEventSink* reportTo = nullptr) {
        const OpenedRom opened(rom, std::move(source));
        return RebuildRom(RomWork{.Space = workspace,
                                  .Rom = opened,
                                  .Inputs = inputs,
                                  .StageRoot = stage,
                                  .WorkFolder = dir.Path(),
                                  .OutputName = outputName,
                                  .Sink = reportTo ? *reportTo : sink,
                                  .Stop = stop});
    }
    // An archiver whose single pass (the only run with "-u-") fails, so the rebuild must go
    // step by step; every other run is the real 7za unless extra shell lines say otherwise.
    std::string SinglePassFailingArchiver(const std::string& extra = {}) {
        const std::string fake = dir.Path() + "nopass7za";
        WriteFile(fake, "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -u- ] && exit 2; done\n" +
                            extra + "exec 7za \"$@\"\n");
        chmod(fake.c_str(), 0755);
        return fake;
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
    // Lonely.apk has no companion; an entry that is not there at all is refused, not "removed".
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
    EXPECT_EQ(
        sink.Texts(Heard::Line),
        (Entries{"清理update.zip 中的预装软件。",
                 "清除system/app/"
                 "Absent.apk失败，错误码：-1（ROM包中没有这个文件，也没有这个应用程序文件夹）",
                 "清除system/app/Browser.apk 成功。", "清除system/app/Notes 成功。",
                 "清除system/app/Lonely.apk 成功。"}));
}

TEST_F(RomRebuild, ARomWithTheLongestNameAFileCanHaveIsRebuiltBothWays) {
    std::string name = std::string(200, 'r');
    for (int i = 0; i < 17; ++i) name += "包";
    name += ".zip";
    ASSERT_EQ(name.size(), 255u);
    rom = MakeRom(dir.Path() + "long/" + name, {{"system/app/Browser.apk", "b"}});
    JobInputs inputs;
    inputs.RemovalEntries = {"system/app/Browser.apk"};
    for (const bool stepByStep : {false, true}) {
        if (stepByStep) workspace.ArchiverPath = SinglePassFailingArchiver();
        ASSERT_TRUE(RebuildAs(name, inputs, Source()))
            << (stepByStep ? "step by step" : "one pass");
        EXPECT_EQ(OutputFolderFiles(), Entries{name});
        EXPECT_FALSE(Has(ZipEntries(workspace.OutputFolder() + name), "system/app/Browser.apk"));
        EXPECT_TRUE(Has(ZipEntries(workspace.OutputFolder() + name), "system/app/new.apk"));
    }
}

TEST_F(RomRebuild, RemovalEntriesAreNamesNotWildcards) {
    JobInputs inputs;
    inputs.RemovalEntries = {"system/app/*.apk", "system/app/K??p.apk"};
    ASSERT_TRUE(Rebuild(inputs));
    const auto entries = ZipEntries(Output());
    EXPECT_TRUE(Has(entries, "system/app/Browser.apk"));
    EXPECT_TRUE(Has(entries, "system/app/Keep.apk"));
}

TEST_F(RomRebuild, ARemovalThatFailsIsReportedWithItsCodeAndTheLoopGoesOn) {
    workspace.ArchiverPath = SinglePassFailingArchiver("[ \"$1\" = d ] && exit 2\n");
    JobInputs inputs;
    inputs.RemovalEntries = {"system/app/Browser.apk", "system/app/Keep.apk"};
    EXPECT_TRUE(Rebuild(inputs)) << "the add decides the result";
    EXPECT_EQ(sink.Texts(Heard::Line),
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
    workspace.ArchiverPath = SinglePassFailingArchiver(
        "if [ \"$1\" = d ]; then for a in \"$@\"; do\n"
        "  [ \"$a\" = system/app/Keep.apk ] && exit 2; done; fi\n");
    JobInputs inputs;
    inputs.RemovalEntries = {"system/app/Browser.apk", "system/app/Keep.apk", "system/app/Notes"};
    ASSERT_TRUE(Rebuild(inputs));
    EXPECT_EQ(sink.Texts(Heard::Line),
              (Entries{"清理update.zip 中的预装软件。", "清除system/app/Browser.apk 成功。",
                       "清除system/app/Keep.apk失败，错误码：2", "清除system/app/Notes 成功。"}));
    const auto entries = ZipEntries(Output());
    EXPECT_FALSE(Has(entries, "system/app/Browser.odex"));
    EXPECT_FALSE(Has(entries, "system/app/Notes"));
    EXPECT_TRUE(Has(entries, "system/app/Keep.apk"));
    EXPECT_TRUE(Has(entries, "system/app/Keep.odex")) << "a failed removal keeps its companion";
}

TEST_F(RomRebuild, AFailedRemovalCarriesTheArchiversOwnWords) {
    struct Case {
        std::string said;  // what the archiver writes to stderr before it fails
        std::string line;
    } cases[] = {
        {"\\nSystem ERROR:\\nerrno=28 : No space left on device\\n",
         "清除system/app/Keep.apk失败，错误码：2（磁盘空间不足）"},
        {"\\nERROR: system/app/Keep.apk : cannot be removed\\n",
         "清除system/app/Keep.apk失败，错误码：2（7-Zip：ERROR: system/app/Keep.apk : cannot be "
         "removed）"},
    };
    for (const auto& c : cases) {
        RecordingSink heard;
        workspace.ArchiverPath = SinglePassFailingArchiver(
            "if [ \"$1\" = d ]; then for a in \"$@\"; do\n"
            "  [ \"$a\" = system/app/Keep.apk ] && { printf '" +
            c.said + "' >&2; exit 2; }; done; fi\n");
        JobInputs inputs;
        inputs.RemovalEntries = {"system/app/Keep.apk"};
        ASSERT_TRUE(RebuildAs(FileNamePart(rom), inputs, Source(), nullptr, &heard));
        EXPECT_TRUE(Has(heard.Texts(Heard::Line), c.line)) << c.line;
    }
}

TEST_F(RomRebuild, AFailedAddLeavesNoFileAtTheOutputPath) {
    workspace.ArchiverPath = MakeFakeArchiver(dir.Path() + "fake7za", {{"a", 2}}, true);
    EXPECT_FALSE(Rebuild({}));
    EXPECT_TRUE(OutputFolderFiles().empty());
    EXPECT_EQ(GetFileSizeOrZero(rom) > 0, true);
}

// A good package from an earlier job is worth more than nothing: a rebuild that failed or
// was stopped must not take it away.
TEST_F(RomRebuild, AFailedOrStoppedRebuildKeepsAnEarlierOutput) {
    WriteFile(Output(), "an earlier result");
    workspace.ArchiverPath = MakeFakeArchiver(dir.Path() + "fake7za", {{"a", 2}}, true);
    EXPECT_FALSE(Rebuild({}));
    EXPECT_EQ(ReadFile(Output()), "an earlier result");
    EXPECT_EQ(OutputFolderFiles().size(), 1u);

    const std::string adding = dir.Path() + "adding";
    workspace.ArchiverPath = MakeStallingArchiver(dir.Path() + "slow7za", "a", adding, {}, true);
    StopSignal stop;
    const StopWhenCreated stopper(adding, stop);
    EXPECT_FALSE(Rebuild({}, &stop));
    EXPECT_EQ(ReadFile(Output()), "an earlier result");
    EXPECT_EQ(OutputFolderFiles().size(), 1u);
}

TEST_F(RomRebuild, AStopDuringTheAddLeavesNothingInTheOutputFolder) {
    const std::string adding = dir.Path() + "adding";
    workspace.ArchiverPath = MakeStallingArchiver(dir.Path() + "slow7za", "a", adding, {}, true);
    StopSignal stop;
    const StopWhenCreated stopper(adding, stop);
    EXPECT_FALSE(Rebuild({}, &stop));
    EXPECT_TRUE(OutputFolderFiles().empty());
}

TEST_F(RomRebuild, AnArchiverThatCannotStartFailsTheRebuildWithALine) {
    workspace.ArchiverPath = dir.Path() + "no-such-7za";
    EXPECT_FALSE(Rebuild({}));
    EXPECT_FALSE(PathExists(Output()));
    ASSERT_EQ(sink.Texts(Heard::Line).size(), 1u);
    EXPECT_NE(sink.Texts(Heard::Line)[0].find("no-such-7za"), std::string::npos);
}

TEST_F(RomRebuild, AFailedCopyFailsTheRebuildAndSaysSo) {
    // The package was checked, then went away before its rebuild.
    const RomContents checked = Source();
    ASSERT_TRUE(RemoveFile(rom));
    EXPECT_FALSE(RebuildAs("update.zip", {}, checked));
    EXPECT_EQ(sink.Texts(Heard::Line), Entries{"复制ROM包update.zip到NewRom文件夹失败。"});
    EXPECT_TRUE(OutputFolderFiles().empty());
}

TEST_F(RomRebuild, APackageChosenFromNewRomIsNeverWritten) {
    // The chosen package is the very file its output would replace.
    rom = MakeRom(Output(), {{"system/app/Mine.apk", "m"}});
    const std::string before = ReadFile(rom);
    EXPECT_FALSE(Rebuild({}));
    workspace.ArchiverPath = MakeFakeArchiver(dir.Path() + "fake7za", {{"a", 2}}, false);
    EXPECT_FALSE(Rebuild({}));
    EXPECT_EQ(ReadFile(rom), before);
    EXPECT_EQ(sink.Texts(Heard::Line),
              Entries(2, "ROM包update.zip就是NewRom文件夹中的输出文件，新包不能覆盖它，已跳过。"));
    EXPECT_EQ(OutputFolderFiles(), Entries{"update.zip"});
}

TEST_F(RomRebuild, AnEarlierResultIsReplaced) {
    WriteFile(Output(), "an earlier result");
    ASSERT_TRUE(Rebuild({}));
    EXPECT_TRUE(Has(ZipEntries(Output()), "system/app/new.apk"));
}

// The rebuild reads the source once and writes the new package once: one archiver pass that
// leaves the source as it was, even when the source and its folder are read-only.
TEST_F(RomRebuild, OnePassRemovesAndAddsAndNeverWritesTheSource) {
    // Records each archiver run's first argument before running the real 7za.
    const std::string calls = dir.Path() + "calls";
    const std::string counting = dir.Path() + "counting7za";
    WriteFile(counting, "#!/bin/sh\necho \"$1 $4\" >> '" + calls + "'\nexec 7za \"$@\"\n");
    chmod(counting.c_str(), 0755);
    workspace.ArchiverPath = counting;
    const std::string before = ReadFile(rom);
    struct stat original {};
    ASSERT_EQ(stat(rom.c_str(), &original), 0);
    ASSERT_EQ(chmod(rom.c_str(), 0444), 0);
    ASSERT_EQ(chmod((dir.Path() + "in").c_str(), 0555), 0);

    JobInputs inputs;
    inputs.RemovalEntries = {"system/app/Browser.apk", "system/app/Keep.apk"};
    // Keep.apk is removed and added: the new file is what the package ends up with.
    WriteFile(dir.File("stage/system/app/Keep.apk"), "the new Keep");
    const RomContents source = Source();
    const bool rebuilt = RebuildAs("update.zip", inputs, source);
    chmod((dir.Path() + "in").c_str(), 0755);
    ASSERT_TRUE(rebuilt) << ReadFile(calls);

    struct stat after {};
    ASSERT_EQ(stat(rom.c_str(), &after), 0);
    EXPECT_EQ(ReadFile(rom), before);
    EXPECT_EQ(after.st_mtim.tv_sec, original.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
    // One pass writing the package ("a" with "-u-" as its fourth argument) and the listing
    // that checks it; no copy, no separate removal run.
    EXPECT_EQ(ReadFile(calls), "a -u-\nl --\n");

    const auto entries = ZipEntries(Output());
    EXPECT_FALSE(Has(entries, "system/app/Browser.apk"));
    EXPECT_FALSE(Has(entries, "system/app/Browser.odex"));
    EXPECT_FALSE(Has(entries, "system/app/Keep.odex"));
    EXPECT_EQ(ZipEntryContent(Output(), "system/app/Keep.apk"), "the new Keep");
    EXPECT_EQ(ZipEntryContent(Output(), "system/app/new.apk"), "new app");
    EXPECT_TRUE(Has(entries, "system/app/Lonely.apk"));
    EXPECT_EQ(sink.Texts(Heard::Line),
              (Entries{"清理update.zip 中的预装软件。", "清除system/app/Browser.apk 成功。",
                       "清除system/app/Keep.apk 成功。"}));
    EXPECT_EQ(OutputFolderFiles(), Entries{"update.zip"});
}

// Wildcard characters and blanks are parts of names, in staged files and in removals alike.
TEST_F(RomRebuild, NamesWithWildcardsAndBlanksAreTakenLiterally) {
    rom = MakeRom(dir.Path() + "in/my rom [1].zip", {{"system/app/K?ep *.apk", "odd"},
                                                     {"system/app/Keep1.apk", "k1"},
                                                     {"system/app/Keep2 x.apk", "k2"}});
    WriteFile(dir.File("stage/system/app/a*b ?.apk"), "starred");
    JobInputs inputs;
    inputs.RemovalEntries = {"system/app/K?ep *.apk"};
    ASSERT_TRUE(RebuildAs("out.zip", inputs, Source()));
    const auto entries = ZipEntries(workspace.OutputFolder() + "out.zip");
    EXPECT_FALSE(Has(entries, "system/app/K?ep *.apk"));
    EXPECT_TRUE(Has(entries, "system/app/Keep1.apk"));
    EXPECT_TRUE(Has(entries, "system/app/Keep2 x.apk"));
    EXPECT_EQ(ZipEntryContent(workspace.OutputFolder() + "out.zip", "system/app/a*b ?.apk"),
              "starred");
}

// An application in a folder of its own goes with everything in its folder; a name the
// package lacks or a folder above the applications never reaches the archiver.
TEST_F(RomRebuild, RemovalOnlyTakesOutApplicationFoldersAndRefusesWhatItMustNot) {
    rom = MakeRom(dir.Path() + "in/update.zip", {{"system/app/Maps/Maps.apk", "m"},
                                                 {"system/app/Maps/lib/arm/libm.so", "l"},
                                                 {"system/app/MapsLite.apk", "ml"},
                                                 {"system/app/Keep.apk", "k"}});
    RemoveTree(stage);
    MakeFolder(stage);
    JobInputs inputs;
    inputs.RemovalEntries = {"/", "system/app/", "system/app/Maps", "system/app/Gone.apk"};
    ASSERT_TRUE(Rebuild(inputs));
    const auto entries = ZipEntries(Output());
    EXPECT_FALSE(Has(entries, "system/app/Maps/Maps.apk"));
    EXPECT_FALSE(Has(entries, "system/app/Maps/lib/arm/libm.so"));
    EXPECT_TRUE(Has(entries, "system/app/MapsLite.apk"));
    EXPECT_TRUE(Has(entries, "system/app/Keep.apk"));
    EXPECT_TRUE(Has(entries, "META-INF/MANIFEST.MF"));
    EXPECT_EQ(
        sink.Texts(Heard::Line),
        (Entries{"清理update.zip 中的预装软件。", "清除/失败，错误码：-1（这会清空整个ROM包）",
                 "清除system/app/失败，错误码：-1（这是存放多个应用程序的文件夹，不能整个删除）",
                 "清除system/app/"
                 "Gone.apk失败，错误码：-1（ROM包中没有这个文件，也没有这个应用程序文件夹）",
                 "清除system/app/Maps 成功。"}));
}

// When the single pass fails, the rebuild still gets there step by step, and a package that
// changed after its check is not rebuilt unchecked.
TEST_F(RomRebuild, WhenThePassFailsTheCopyIsCheckedBeforeItIsRebuilt) {
    workspace.ArchiverPath = SinglePassFailingArchiver();
    const RomContents checked = Source();
    // Swapped for another package after the check.
    MakeRom(rom, {{"system/app/Evil.apk", "e"}});
    EXPECT_FALSE(RebuildAs("update.zip", {}, checked));
    EXPECT_EQ(sink.Texts(Heard::Line), Entries{"ROM包update.zip在检查之后被改变了，没有处理。"});
    EXPECT_TRUE(OutputFolderFiles().empty());
}

// The archiver's own percentage reaches the window as the package is written.
TEST_F(RomRebuild, ReportsTheArchiversPercentageWhileWriting) {
    std::string big(24 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteFile(dir.File("stage/system/app/big.apk"), big);
    ASSERT_TRUE(Rebuild({}));
    std::vector<int> percents;
    for (const auto& event : sink.Events()) {
        if (event.Kind == JobEventKind::RomProgress) {
            EXPECT_EQ(event.Subject, "update.zip");
            percents.push_back(event.Percent);
        }
    }
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_LE(percents.back(), 100);
    EXPECT_TRUE(sink.Texts(Heard::Line).empty()) << "progress is no line";
}

}  // namespace
}  // namespace tolvin
