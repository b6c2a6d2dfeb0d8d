// A job deletes only what it made: folders it works in are never followed through a link, a
// work folder it cannot use or make ends the job with a line that says so, and nothing of the
// user's that lies beside its work files is touched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "engine/job/preinstall_job.h"
#include "engine/os/file_ops.h"
#include "tests/support/lines.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

struct WorkspaceCase {
    const char* Name;
    // Prepares the workspace root (below dir) before the job; returns the folder the job must
    // refuse, relative to dir, with the kind of line expected.
    std::function<void(const std::string& root, const std::string& elsewhere)> Prepare;
    const char* RefusedFolder;  // relative to the workspace root; nullptr: the root itself
    bool NotMade;               // "cannot create" rather than "link or not a folder"
};

TEST(JobWorkspace, AFolderThatIsALinkOrNoFolderOrCannotBeMadeEndsTheJobAndTouchesNothing) {
    const std::vector<WorkspaceCase> cases = {
        {"Temp is a link to a folder of the user's",
         [](const std::string& root, const std::string& elsewhere) {
             ASSERT_EQ(symlink(elsewhere.c_str(), (root + "Temp").c_str()), 0);
         },
         "Temp/", false},
        {"NewRom is a link to a folder of the user's",
         [](const std::string& root, const std::string& elsewhere) {
             ASSERT_EQ(symlink(elsewhere.c_str(), (root + "NewRom").c_str()), 0);
         },
         "NewRom/", false},
        {"Temp is a file",
         [](const std::string& root, const std::string&) { WriteFile(root + "Temp", "mine"); },
         "Temp/", false},
        {"NewRom is a file",
         [](const std::string& root, const std::string&) { WriteFile(root + "NewRom", "mine"); },
         "NewRom/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string root = dir.Path() + "ws/";
        const std::string elsewhere = dir.Path() + "mine/";
        WriteFile(dir.File("mine/precious.txt"), "keep me");
        WriteFile(dir.File("mine/check.bat"), "mine too");
        MakeFolder(root);
        c.Prepare(root, elsewhere);

        JobInputs inputs;
        WriteFile(dir.File("a.apk"), "a");
        inputs.PackagePaths = {dir.File("a.apk")};
        inputs.RomPaths = {MakeRom(dir.Path() + "update.zip", {})};
        RecordingSink sink;
        const auto outcome = PreinstallJob(RealWorkspace(root), inputs, sink, {}, nullptr, 0);

        EXPECT_FALSE(outcome.AllSucceeded());
        const Lines lines = sink.Texts(Heard::Line);
        const std::string refused = root + c.RefusedFolder;
        EXPECT_TRUE(Has(lines, "文件夹" + refused +
                                   "是一个链接或者不是文件夹，为了不误删其中的文件，处理已停止。"))
            << lines.front();
        EXPECT_FALSE(Has(lines, "处理已完成，新ROM包保存在NewRom文件夹中。"));
        // Nothing was begun: no stop line, and no summary naming a NewRom never made.
        EXPECT_FALSE(Has(lines, "处理已中止，未处理完的ROM包没有保存。"));
        EXPECT_EQ(lines.back(), "处理没有开始，没有ROM包被修改，也没有生成新的ROM包。");
        const auto events = sink.Events();
        EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const JobEvent& event) {
            return event.Kind == JobEventKind::JobSummary || event.Kind == JobEventKind::JobStopped;
        }));
        EXPECT_EQ(ReadFile(elsewhere + "precious.txt"), "keep me");
        EXPECT_EQ(ReadFile(elsewhere + "check.bat"), "mine too");
        EXPECT_EQ(sink.Messages().back().first, Heard::JobDone);
    }
}

TEST(JobWorkspace, AWorkspaceThatCannotBeMadeSaysSoInsteadOfDone) {
    TempDir dir;
    const std::string root = dir.Path() + "missing/parent/ws/";
    JobInputs inputs;
    inputs.RomPaths = {MakeRom(dir.Path() + "update.zip", {})};
    RecordingSink sink;
    const auto outcome = PreinstallJob(RealWorkspace(root), inputs, sink, {}, nullptr, 0);
    EXPECT_EQ(outcome.RomsFailed, 1);
    const Lines lines = sink.Texts(Heard::Line);
    EXPECT_EQ(lines.front(), "无法创建文件夹" + root + "，处理已停止。");
    EXPECT_FALSE(Has(lines, "创建临时文件夹完成。"));
    EXPECT_FALSE(Has(lines, "创建新ROM保存文件夹完成。"));
    EXPECT_FALSE(Has(lines, "处理已完成，新ROM包保存在NewRom文件夹中。"));
}

// `--workspace ~` with a Temp of the user's own: only the program's work files go.
TEST(JobWorkspace, FilesOfTheUserInTempSurviveAJob) {
    TempDir dir;
    const std::string root = dir.Path() + "home/";
    WriteFile(dir.File("home/Temp/notes.txt"), "my notes");
    WriteFile(dir.File("home/Temp/photos/a.jpg"), "a photo");
    WriteFile(dir.File("home/NewRom/other.zip"), "my other rom");
    JobInputs inputs;
    inputs.RomPaths = {MakeRom(dir.Path() + "update.zip", {})};
    RecordingSink sink;
    EXPECT_TRUE(PreinstallJob(RealWorkspace(root), inputs, sink, {}, nullptr, 0).AllSucceeded());
    EXPECT_EQ(ReadFile(root + "Temp/notes.txt"), "my notes");
    EXPECT_EQ(ReadFile(root + "Temp/photos/a.jpg"), "a photo");
    EXPECT_EQ(ReadFile(root + "NewRom/other.zip"), "my other rom");
    EXPECT_TRUE(PathExists(root + "NewRom/update.zip"));
}

TEST(JobWorkspace, RomsThatAreNoRegularFilesAreSaidToBeSo) {
    TempDir dir;
    MakeFolder(dir.Path() + "folder.zip");
    ASSERT_EQ(mkfifo((dir.Path() + "fifo.zip").c_str(), 0600), 0);
    JobInputs inputs;
    inputs.RomPaths = {dir.Path() + "folder.zip", dir.Path() + "fifo.zip"};
    RecordingSink sink;
    const auto outcome =
        PreinstallJob(RealWorkspace(dir.Path() + "ws/"), inputs, sink, {}, nullptr, 0);
    EXPECT_EQ(outcome.RomsFailed, 2);
    const Lines lines = sink.Texts(Heard::Line);
    EXPECT_TRUE(Has(lines, "ROM包folder.zip不是一个普通文件（文件夹、管道或设备），已跳过。"));
    EXPECT_TRUE(Has(lines, "ROM包fifo.zip不是一个普通文件（文件夹、管道或设备），已跳过。"));
}

// Every step that failed shows in the outcome, also when the ROMs themselves were rebuilt.
TEST(JobOutcome, AFailedStepFailsTheJobEvenWhenEveryRomWasRebuilt) {
    TempDir dir;
    WriteFile(dir.File("a/x.apk"), "first");
    WriteFile(dir.File("b/x.apk"), "second");
    JobInputs inputs;
    inputs.PackagePaths = {dir.File("a/x.apk"), dir.File("b/x.apk"), dir.File("gone.apk")};
    inputs.RomPaths = {MakeRom(dir.Path() + "update.zip", {})};
    RecordingSink sink;
    const auto outcome =
        PreinstallJob(RealWorkspace(dir.Path() + "ws/"), inputs, sink, {}, nullptr, 0);
    EXPECT_EQ(outcome.RomsSucceeded, 1);
    EXPECT_EQ(outcome.StepsFailed, 2);
    EXPECT_FALSE(outcome.AllSucceeded());
    const Lines lines = sink.Texts(Heard::Line);
    EXPECT_TRUE(Has(lines, "文件x.apk与前面选择的另一个文件同名，已跳过。"));
    EXPECT_TRUE(Has(lines, "复制文件gone.apk失败。"));
    EXPECT_EQ(lines.back(), "ROM包处理成功1个，失败0个；失败的步骤2个。新ROM包的文件夹：" +
                                dir.Path() + "ws/NewRom/");
    // The first of the two same-named packages is the one that went in.
    EXPECT_EQ(ZipEntryContent(dir.Path() + "ws/NewRom/update.zip", "system/app/x.apk"), "first");
}

}  // namespace
}  // namespace tolvin
