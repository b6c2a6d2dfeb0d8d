// The whole job on real packages: the lines in order, rejected and failed packages, the
// usage count's place, clean staging, and two jobs side by side.
#include "engine/job/preinstall_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "engine/job/rom_scan.h"
#include "engine/os/file_ops.h"
#include "engine/os/owner_tag.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/job_events.h"
#include "tests/support/lines.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

// Each test gets its own temporary folder with a workspace in work/, two packages and a sink that
// records what the job sends; it sets RomPaths, starts the job, then reads the sink and the new
// packages. The dir member has to stay above workspace, whose initializer calls dir.Path().
class Job : public ::testing::Test {
protected:
    TempDir dir;
    Workspace workspace = RealWorkspace(dir.Path() + "work/");
    RecordingSink sink;
    JobInputs inputs;
    int usageCounts = 0;
    size_t messagesBeforeUsage = 0;

    void SetUp() override {
        MakeFolder(workspace.ProgramFolder);
        inputs.PackagePaths = {Package("a.apk", "app a"), Package("b.so", "lib b")};
        // The lines of a job without its proof of install, whose own lines are proven jobs'.
        inputs.VerifyInstall = false;
    }
    std::string Package(const std::string& name, const std::string& content) {
        WriteFile(dir.File("pkgs/" + name), content);
        return dir.Path() + "pkgs/" + name;
    }
    JobOutcome Run() {
        return PreinstallJob(
            workspace, inputs, sink,
            [this] {
                ++usageCounts;
                messagesBeforeUsage = sink.Messages().size();
            },
            nullptr, 0);
    }
    std::string Output(const std::string& name) const { return workspace.OutputFolder() + name; }
};

// Both packages hold plain text, so a.apk has no manifest to read: that gives a line of its own,
// yet the package goes in and the totals still show 0 failed steps.
TEST_F(Job, SendsTheLinesInOrderAndBuildsThePackage) {
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/update.zip", {{"system/app/Old.apk", "o"}})};
    const std::string before = ReadFile(inputs.RomPaths[0]);
    const auto outcome = Run();
    EXPECT_TRUE(outcome.AllSucceeded());
    EXPECT_EQ(sink.Texts(Heard::Line),
              (Lines{"创建临时文件夹完成。", "创建新ROM保存文件夹完成。", "复制文件a.apk完成。",
                     "复制文件b.so完成。", "预处理APK包完成。",
                     "无法读取a.apk的AndroidManifest.xml（包中没有这个文件或无法取出），仍按所选"
                     "装入，但不知道它的包名和它要求的权限。",
                     "ROM包update.zip处理成功。", "处理已完成，新ROM包保存在NewRom文件夹中。",
                     "ROM包处理成功1个，失败0个；失败的步骤0个。新ROM包的文件夹：" +
                         workspace.OutputFolder()}));
    EXPECT_EQ(sink.Messages().back().first, Heard::JobDone);
    const auto entries = ZipEntries(Output("update.zip"));
    EXPECT_TRUE(Has(entries, "system/app/a.apk"));
    EXPECT_TRUE(Has(entries, "system/lib/b.so"));
    EXPECT_TRUE(Has(entries, "system/app/Old.apk"));
    // The job writes a new package and must leave the user's ROM byte for byte as it was.
    EXPECT_EQ(ReadFile(inputs.RomPaths[0]), before);
    EXPECT_FALSE(PathExists(workspace.StagingRoot())) << "staging removed at the end";
}

// What does not end in ".apk", in any letter case, goes to system/lib under its unchanged name,
// even with no extension at all.
TEST_F(Job, StagesByExtensionInAnyLetterCase) {
    inputs.PackagePaths = {Package("X.APK", "x"), Package("lib.SO", "l"), Package("noext", "n")};
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/r.zip", {})};
    Run();
    const auto entries = ZipEntries(Output("r.zip"));
    // An application's ending goes in lower case: Android loads only names ending in ".apk".
    EXPECT_TRUE(Has(entries, "system/app/X.apk"));
    EXPECT_TRUE(Has(entries, "system/lib/lib.SO"));
    EXPECT_TRUE(Has(entries, "system/lib/noext"));
}

// One bad ROM between two good ones must not end the job: the ROMs are handled in the given order,
// each with one result line, and the totals come to 2 succeeded and 1 failed.
TEST_F(Job, ReportsRejectedAndRepeatedPackagesAndCountsUsageAfterTheLastRom) {
    const auto good = MakeRom(dir.Path() + "roms/good.zip", {});
    WriteFile(dir.File("roms/bad.zip"), "not an archive");
    inputs.RomPaths = {good, dir.Path() + "roms/bad.zip", good};
    const auto outcome = Run();
    EXPECT_FALSE(outcome.AllSucceeded());
    const Lines lines = sink.Texts(Heard::Line);
    const Lines tail(lines.end() - 5, lines.end());
    // The same ROM twice gets two outputs, the second under a numbered name that its line
    // gives.
    EXPECT_EQ(tail, (Lines{"ROM包good.zip处理成功。",
                           "ROM包bad.zip不是一个被支持的ROM格式或者文件已损坏。",
                           "ROM包good.zip处理成功，因为同名，新包保存为good (2).zip。",
                           "处理已完成，新ROM包保存在NewRom文件夹中。",
                           "ROM包处理成功2个，失败1个；失败的步骤0个。新ROM包的文件夹：" +
                               workspace.OutputFolder()}));
    // Once for the job, not once for each ROM. The 3 messages that follow the count are the
    // closing line, the totals and JobDone.
    EXPECT_EQ(usageCounts, 1);
    // Everything up to the last ROM line came before the count; the final lines after it.
    EXPECT_EQ(messagesBeforeUsage, sink.Messages().size() - 3);
    EXPECT_FALSE(PathExists(Output("bad.zip")));
    EXPECT_TRUE(PathExists(Output("good.zip")));
    EXPECT_TRUE(PathExists(Output("good (2).zip")));
}

// The ROM is accepted but building the new package fails, so the line says 处理失败 and not that the
// format is unsupported. The usage callback still runs although the only ROM failed; a stopped
// job, by contrast, never calls it.
TEST_F(Job, AFailedRebuildIsReportedAndTheUsageIsStillCounted) {
    workspace.ArchiverPath = MakeFakeArchiver(dir.Path() + "fake7za", {{"a", 2}}, true);
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/update.zip", {})};
    EXPECT_FALSE(Run().AllSucceeded());
    EXPECT_TRUE(Has(sink.Texts(Heard::Line), "ROM包update.zip处理失败。"));
    EXPECT_FALSE(PathExists(Output("update.zip")));
    EXPECT_EQ(usageCounts, 1);
}

// As gone.apk stands first in the list, the failed copy is shown not to keep the next package out.
TEST_F(Job, AMissingPackageIsReportedAsFailedNotDone) {
    inputs.PackagePaths = {dir.Path() + "pkgs/gone.apk", Package("ok.apk", "ok")};
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/r.zip", {})};
    Run();
    const Lines lines = sink.Texts(Heard::Line);
    EXPECT_TRUE(Has(lines, "复制文件gone.apk失败。"));
    EXPECT_TRUE(Has(lines, "复制文件ok.apk完成。"));
    EXPECT_TRUE(Has(ZipEntries(Output("r.zip")), "system/app/ok.apk"));
}

// These files carry no owner tag and lie at paths that look like package entries, such as
// system/app/old.apk, so a job that packed all of Temp would take them in.
TEST_F(Job, LeftoversBelowTempNeverEndUpInAPackage) {
    WriteFile(dir.File("work/Temp/check.bat"), "old");
    WriteFile(dir.File("work/Temp/system/stray.txt"), "stray");
    WriteFile(dir.File("work/Temp/system/app/old.apk"), "old");
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/r.zip", {})};
    Run();
    const auto entries = ZipEntries(Output("r.zip"));
    EXPECT_FALSE(Has(entries, "system/stray.txt"));
    EXPECT_FALSE(Has(entries, "system/app/old.apk"));
    EXPECT_FALSE(Has(entries, "check.bat"));
    EXPECT_FALSE(PathExists(dir.Path() + "work/Temp/check.bat"));
}

// Names of unfinished outputs and of working folders carry the tag of the process that made them.
// A leftover goes only when its tag names this host and a process that is not running; a tag from
// another host is kept, since its process id cannot be checked from here.
TEST_F(Job, LeftoversOfProgramsThatDiedAreRemovedAndThoseOfOthersKept) {
    const std::string alive = OwnerTag();  // "<pid>@<host>+"
    // Keeps the "@" and the closing "+", so a number put in front makes a complete tag:
    // "99999999@<host>+".
    const std::string host = alive.substr(alive.find('@'));
    // No process has this id here; on another machine it may well be running.
    const std::string dead = "99999999" + host;
    const std::string elsewhere = "99999999@another-machine+";
    WriteFile(dir.File("work/NewRom/.part-" + dead + "0-r.zip"), "half a package");
    WriteFile(dir.File("work/NewRom/.part-" + alive + "7-r.zip"), "being built");
    WriteFile(dir.File("work/NewRom/.part-" + elsewhere + "3-r.zip"), "built elsewhere");
    WriteFile(dir.File("work/Temp/job-" + dead + "abcdef/stage/system/app/z.apk"), "z");
    WriteFile(dir.File("work/Temp/scan-" + alive + "abcdef/list.txt"), "l");
    WriteFile(dir.File("work/Temp/job-" + elsewhere + "abcdef/check.bat"), "c");
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/r.zip", {})};
    Run();
    EXPECT_FALSE(PathExists(dir.Path() + "work/NewRom/.part-" + dead + "0-r.zip"));
    EXPECT_FALSE(PathExists(dir.Path() + "work/Temp/job-" + dead + "abcdef"));
    EXPECT_TRUE(PathExists(dir.Path() + "work/NewRom/.part-" + alive + "7-r.zip"));
    EXPECT_TRUE(PathExists(dir.Path() + "work/NewRom/.part-" + elsewhere + "3-r.zip"));
    EXPECT_TRUE(PathExists(dir.Path() + "work/Temp/scan-" + alive + "abcdef/list.txt"));
    EXPECT_TRUE(PathExists(dir.Path() + "work/Temp/job-" + elsewhere + "abcdef/check.bat"));
    EXPECT_FALSE(Has(ZipEntries(Output("r.zip")), "system/app/z.apk"));
}

// The stop is tied to the file at `adding`, a path given to both the archiver and the stopper, so
// it comes at a point of the work and not after a fixed delay. Run is not used because it passes
// no stop signal.
TEST_F(Job, AStoppedJobSaysSoLeavesNothingAndCountsNothing) {
    const std::string adding = dir.Path() + "adding";
    workspace.ArchiverPath = MakeStallingArchiver(dir.Path() + "slow7za", "a", adding, {}, true);
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/r1.zip", {}),
                       MakeRom(dir.Path() + "roms/r2.zip", {})};
    StopSignal stop;
    const StopWhenCreated stopper(adding, stop);
    const auto outcome = PreinstallJob(
        workspace, inputs, sink, [this] { ++usageCounts; }, &stop, 0);
    // Both ROMs count as failed, although the stop comes during the work on the first.
    EXPECT_EQ(outcome.RomsFailed, 2);
    const Lines lines = sink.Texts(Heard::Line);
    // Second to last, in the place where a finished job has its closing line; the totals follow
    // it.
    EXPECT_EQ(lines[lines.size() - 2], "处理已中止，未处理完的ROM包没有保存。");
    EXPECT_FALSE(Has(lines, "处理已完成，新ROM包保存在NewRom文件夹中。"));
    // After a stop, RunAndWait reports Started as false for a new program. That must not show up
    // as a line saying that a program could not be started (无法启动).
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.find("无法启动") != std::string::npos; }),
        0);
    EXPECT_EQ(usageCounts, 0);
    EXPECT_EQ(sink.Messages().back().first, Heard::JobDone);
    // No unfinished .part- file may be left either; the folder itself has to exist, or is_empty
    // throws.
    EXPECT_TRUE(std::filesystem::is_empty(workspace.OutputFolder()));
    EXPECT_FALSE(PathExists(workspace.StagingRoot()));
}

// A shell would split or rewrite the quotes, blanks, $HOME and *, and a leading dash can be read
// as an option, so the name has to reach the archiver unchanged.
TEST_F(Job, ARomPathWithQuotesBlanksDollarsAndALeadingDashIsScannedAndRebuilt) {
    const std::string name = "-say \"hi\" $HOME *.zip";
    const std::string rom = MakeRom(dir.Path() + "roms/" + name, {{"system/app/Browser.apk", "b"},
                                                                  {"system/app/Browser.odex", "o"},
                                                                  {"system/app/Keep.apk", "k"}});
    const std::string before = ReadFile(rom);
    RecordingSink scan;
    ASSERT_TRUE(ScanRom(workspace, rom, scan));
    // The companion Browser.odex is not offered as an item of its own; removing Browser.apk takes
    // it along, as the last checks show.
    ASSERT_EQ(scan.Texts(Heard::ScanItem),
              (Lines{"system/app/Browser.apk", "system/app/Keep.apk"}));

    inputs.RomPaths = {rom};
    inputs.RemovalEntries = {scan.Texts(Heard::ScanItem).front()};
    EXPECT_TRUE(Run().AllSucceeded());
    const Lines lines = sink.Texts(Heard::Line);
    EXPECT_TRUE(Has(lines, "清除system/app/Browser.apk 成功。"));
    EXPECT_TRUE(Has(lines, "ROM包" + name + "处理成功。"));
    const auto entries = ZipEntries(Output(name));
    EXPECT_TRUE(Has(entries, "system/app/a.apk"));
    EXPECT_TRUE(Has(entries, "system/lib/b.so"));
    EXPECT_TRUE(Has(entries, "system/app/Keep.apk"));
    EXPECT_FALSE(Has(entries, "system/app/Browser.apk"));
    EXPECT_FALSE(Has(entries, "system/app/Browser.odex"));
    EXPECT_EQ(ReadFile(rom), before);
}

// The ROMs have different names, so the two outputs cannot meet; the staging below Temp is where
// files could mix. Each job has its own sink, so neither thread writes to the other's.
TEST(JobsSideBySide, TwoJobsInOneWorkspaceNeverMixTheirStagedFiles) {
    TempDir dir;
    const Workspace workspace = RealWorkspace(dir.Path());
    auto makeInputs = [&](const std::string& tag) {
        JobInputs inputs;
        for (int i = 0; i < 5; ++i) {
            const std::string name = tag + std::to_string(i) + ".apk";
            WriteFile(dir.File("pkgs/" + name), tag);
            inputs.PackagePaths.push_back(dir.Path() + "pkgs/" + name);
        }
        inputs.RomPaths = {MakeRom(dir.Path() + "roms/" + tag + ".zip", {})};
        return inputs;
    };
    const JobInputs first = makeInputs("first"), second = makeInputs("second");
    RecordingSink sinkA, sinkB;
    std::thread a([&] { PreinstallJob(workspace, first, sinkA, {}, nullptr, 0); });
    std::thread b([&] { PreinstallJob(workspace, second, sinkB, {}, nullptr, 0); });
    a.join();
    b.join();
    for (const auto& [tag, other] : {std::pair{"first", "second"}, std::pair{"second", "first"}}) {
        const auto entries = ZipEntries(workspace.OutputFolder() + tag + ".zip");
        // tag and other are plain C strings here, so the first part must be a std::string for + to
        // join them.
        EXPECT_TRUE(Has(entries, std::string("system/app/") + tag + "0.apk"));
        EXPECT_FALSE(Has(entries, std::string("system/app/") + other + "0.apk"));
    }
}

}  // namespace
}  // namespace tolvin
