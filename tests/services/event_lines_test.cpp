// Events become the lines users read: every line event has its line, with its subject and
// exit code in place; the others are no line at all.
#include "services/event_lines.h"

#include <gtest/gtest.h>

#include "services/run_log_sink.h"
#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

JobEvent Block(JobEventKind kind, std::string subject, block::BlockStep step,
               block::BlockFailure problem = block::BlockFailure::None, std::string detail = {},
               long exitCode = 0) {
    JobEvent event{kind, std::move(subject), exitCode};
    event.Step = step;
    event.Problem = problem;
    event.Detail = std::move(detail);
    return event;
}

struct LineCase {
    JobEvent Event;
    std::optional<std::string> Line;
};

TEST(EventLines, EachEventHasItsLine) {
    const std::vector<LineCase> cases = {
        {{JobEventKind::StagingReady}, "创建临时文件夹完成。"},
        {{JobEventKind::PackageCopyFailed, "a b.apk"}, "复制文件a b.apk失败。"},
        {{JobEventKind::RomRejected, "x.zip"}, "ROM包x.zip不是一个被支持的ROM格式或者文件已损坏。"},
        {{JobEventKind::EntryNotRemoved, "system/app/B.apk", 2},
         "清除system/app/B.apk失败，错误码：2"},
        {{JobEventKind::EntryNotRemoved, "e", -1}, "清除e失败，错误码：-1"},
        {{JobEventKind::RomSucceeded, "更新.zip"}, "ROM包更新.zip处理成功。"},
        {{JobEventKind::JobStopped}, "处理已中止，未处理完的ROM包没有保存。"},
        {{JobEventKind::RomStarted, "x.zip", 0, 1, 3}, std::nullopt},
        {{JobEventKind::JobDone}, std::nullopt},
        {{JobEventKind::ScanItem, "system/app/A.apk"}, std::nullopt},
        {{JobEventKind::ScanDone}, std::nullopt},
        {Block(JobEventKind::ImageStepFailed, "ota.zip", block::BlockStep::Extract,
               block::BlockFailure::ArchiverFailed, "system.transfer.list", 2),
         "从ota.zip中取出system.transfer.list失败：压缩程序的错误码：2。"},
        {Block(JobEventKind::ImageStepFailed, "system", block::BlockStep::ReadList,
               block::BlockFailure::Incremental, "move"),
         "读取system分区的传输列表失败：这是增量更新包，要用手机上原有的分区才能安装，Tolvin"
         "不能修改它（move）。"},
        {Block(JobEventKind::ImageStepFailed, "/system/app/Gone", block::BlockStep::Remove,
               block::BlockFailure::BadName),
         "从镜像中清除/system/app/Gone失败：它不是app或priv-app中的应用。"},
        {Block(JobEventKind::ImageStepDone, "system", block::BlockStep::OpenFileSystem),
         std::nullopt},
        {Block(JobEventKind::ImageStepDone, "/system/app/A/A.apk", block::BlockStep::Add),
         "把/system/app/A/A.apk加入镜像完成。"},
        {{JobEventKind::ImageEntryAbsent, "/system/app/X"}, "镜像中没有/system/app/X，无需清除。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineFor(c.Event), c.Line) << static_cast<int>(c.Event.Kind);
    }
}

TEST(EventLines, FailuresAreTold) {
    EXPECT_TRUE(IsFailure(JobEventKind::EntryNotRemoved));
    EXPECT_TRUE(IsFailure(JobEventKind::RomFailed));
    EXPECT_FALSE(IsFailure(JobEventKind::RomSucceeded));
    EXPECT_FALSE(IsFailure(JobEventKind::EntryRemoved));
    EXPECT_TRUE(IsFailure(JobEventKind::BlockRomUnsupported));
    EXPECT_TRUE(IsFailure(JobEventKind::ImageStepFailed));
    EXPECT_FALSE(IsFailure(JobEventKind::VerifiedBootWarning));
}

TEST(RunLogSink, AnUnwritableLogIsReportedOnceAndTheLinesGoOn) {
    testing::TempDir dir;
    testing::WriteFile(dir.File("Logs"), "a file, not a folder");
    std::vector<std::string> reports;
    RunLogSink log([&](const std::string& file) { reports.push_back(file); }, dir.Path() + "Logs/");
    log.Record("one");
    log.Record("two");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind(dir.Path() + "Logs/", 0), 0u);
    EXPECT_TRUE(log.HasFailed());
}

}  // namespace
}  // namespace tolvin
