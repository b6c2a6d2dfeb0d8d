// Events become the lines users read: every line event has its line, with its subject and
// exit code in place; the others are no line at all.
#include "services/event_lines.h"

#include <gtest/gtest.h>

#include "services/run_log_sink.h"
#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

// Builds an event about a step on a partition image. The braces fill kind, subject and exit code
// by position, so their order must match the start of JobEvent; the other fields are set by name.
// Sizes and the reason have no parameter here, so cases that need them add them to the returned
// event.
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
    // nullopt means that the event gives no line at all, which is different from an empty line.
    std::optional<std::string> Line;
};

TEST(EventLines, EachEventHasItsLine) {
    // The pairs show when a part of a line is left out. Four staged libraries are written as the
    // first three and a total of 4, and without a Detail the brackets after the package go.
    // LibrariesNotExtracted with exit code 2 ends in the code, but with 0 it names no code.
    // ApplicationRead takes the version from the second item, since the first is empty here.
    const std::vector<LineCase> cases = {
        {{JobEventKind::StagingReady}, "创建临时文件夹完成。"},
        {{JobEventKind::PackageCopyFailed, "a b.apk"}, "复制文件a b.apk失败。"},
        {{JobEventKind::RomRejected, "x.zip"}, "ROM包x.zip不是一个被支持的ROM格式或者文件已损坏。"},
        {{JobEventKind::RomWithoutManifest, "x.zip"},
         "ROM包x.zip中没有META-INF/MANIFEST.MF，不是一个被支持的ROM包。"},
        {{.Kind = JobEventKind::RomUnreadable, .Subject = "x.zip", .Reason = "Permission denied"},
         "无法读取ROM包x.zip：Permission denied。"},
        {{.Kind = JobEventKind::RomDamaged,
          .Subject = "x.zip",
          .Reason = "Unexpected end of archive"},
         "ROM包x.zip已损坏（7-Zip：Unexpected end of archive）。"},
        {{JobEventKind::EntryNotRemoved, "system/app/B.apk", 2},
         "清除system/app/B.apk失败，错误码：2"},
        {{JobEventKind::EntryNotRemoved, "e", -1}, "清除e失败，错误码：-1"},
        {{JobEventKind::RomSucceeded, "更新.zip"}, "ROM包更新.zip处理成功。"},
        {{JobEventKind::JobStopped}, "处理已中止，未处理完的ROM包没有保存。"},
        // Only a job that wrote something points to NewRom for it.
        {{.Kind = JobEventKind::JobFinished, .Succeeded = 2},
         "处理已完成，新ROM包保存在NewRom文件夹中。"},
        {{.Kind = JobEventKind::JobFinished, .Succeeded = 0}, "处理已完成，没有生成新的ROM包。"},
        {{.Kind = JobEventKind::OutputNameInUse,
          .Subject = "big.zip",
          .Output = "big (2).zip",
          .Detail = "big.zip"},
         "NewRom中的big.zip正由另一个运行中的Tolvin写入，ROM包big.zip的新包将保存为big (2).zip。"},
        {{.Kind = JobEventKind::LibraryKeptFromRom,
          .Subject = "system/lib/libc.so",
          .Detail = "Net.apk"},
         "ROM中已有system/lib/libc.so，保留ROM自带的库文件，没有换成Net.apk中的同名文件。"},
        {{.Kind = JobEventKind::ListEntryAbsent, .Subject = "system/app/Maps", .Detail = "r.zip"},
         "ROM包r.zip中没有system/app/Maps，不需要清除。"},
        {{.Kind = JobEventKind::LibrariesStaged,
          .Subject = "Maps.apk",
          .Detail = "com.example.maps",
          .Placed = {{"arm64-v8a", "system/lib64/", {"liba.so", "libb.so", "libc.so", "libd.so"}},
                     {"armeabi-v7a", "system/lib/", {"liba.so"}}}},
         "从Maps.apk（com.example.maps）中取出库文件：arm64-v8a的liba.so、libb.so、libc.so等4个"
         "放入system/lib64/；armeabi-v7a的liba.so放入system/lib/。"},
        {{.Kind = JobEventKind::LibrariesStaged,
          .Subject = "Maps.apk",
          .Placed = {{"armeabi-v7a", "/system/app/Maps/lib/arm/", {"liba.so"}}}},
         "从Maps.apk中取出库文件：armeabi-v7a的liba.so放入/system/app/Maps/lib/arm/。"},
        {{.Kind = JobEventKind::LibrariesLeftInPackage, .Subject = "Maps.apk"},
         "Maps.apk的库文件未压缩地存放在包中，由系统直接从包中加载，不需要取出。"},
        {{.Kind = JobEventKind::LibrariesUnsuitable,
          .Subject = "G.apk",
          .Items = {"arm64-v8a", "x86"}},
         "G.apk中的库文件（arm64-v8a、x86）都不适合这个ROM的处理器，没有放入。"},
        {{.Kind = JobEventKind::LibraryNameTaken,
          .Subject = "system/lib/libgl.so",
          .Detail = "Maps.apk"},
         "已有要放入的system/lib/libgl.so（用户选择的或另一个应用程序的），没有放入Maps.apk中的"
         "这个库文件。"},
        {{.Kind = JobEventKind::ApplicationRead,
          .Subject = "Maps.apk",
          .Items = {"", "12"},
          .Detail = "com.example.maps"},
         "Maps.apk的应用程序包名是com.example.maps（版本号12）。"},
        {{.Kind = JobEventKind::ManifestUnreadable,
          .Subject = "Maps.apk",
          .Manifest = ManifestProblem::Damaged},
         "无法读取Maps.apk的AndroidManifest.xml（文件已损坏），仍按所选装入，但不知道它的包名和"
         "它要求的权限。"},
        {{.Kind = JobEventKind::LibrariesNotExtracted, .Subject = "Maps.apk", .ExitCode = 2},
         "从Maps.apk中取出库文件失败，错误码：2"},
        {{.Kind = JobEventKind::LibrariesNotExtracted, .Subject = "Maps.apk"},
         "从Maps.apk中取出库文件失败。"},
        {{JobEventKind::RomStarted, "x.zip", 0, 1, 3}, std::nullopt},
        {{JobEventKind::JobDone}, std::nullopt},
        {{JobEventKind::ScanItem, "system/app/A.apk"}, std::nullopt},
        {{JobEventKind::ScanDone}, std::nullopt},
        {Block(JobEventKind::ImageStepFailed, "ota.zip", block::BlockStep::Extract,
               block::BlockFailure::ArchiverFailed, "system.transfer.list", 2),
         "从ota.zip中取出system.transfer.list失败：压缩程序的错误码：2。"},
        {[] {
             // The lambda is called on the spot, because a field has to be set after Block returns
             // and the table needs a finished event.
             JobEvent event =
                 Block(JobEventKind::ImageStepFailed, "ota.zip", block::BlockStep::Extract,
                       block::BlockFailure::ArchiverFailed, "system.transfer.list", 2);
             // The previous case is the same event without a Reason. Setting it must add only the
             // bracketed 7-Zip text after the exit code.
             event.Reason = "System ERROR: errno=13 : Permission denied";
             return event;
         }(),
         "从ota.zip中取出system.transfer.list失败：压缩程序的错误码：2（7-Zip：System ERROR: "
         "errno=13 : Permission denied）。"},
        {Block(JobEventKind::ImageStepFailed, "system", block::BlockStep::ReadList,
               block::BlockFailure::Incremental, "move"),
         "读取system分区的传输列表失败：这是增量更新包，要用手机上原有的分区才能安装，Tolvin"
         "不能修改它（move）。"},
        {Block(JobEventKind::ImageStepFailed, "/system/app/Gone", block::BlockStep::Remove,
               block::BlockFailure::BadName),
         "从镜像中清除/system/app/Gone失败：它不是app或priv-app中的应用。"},
        {Block(JobEventKind::ImageStepFailed, "/product/app/Maps", block::BlockStep::Remove,
               block::BlockFailure::PartitionNotChanged, "product"),
         "从镜像中清除/product/app/Maps失败：它在product分区，这个ROM包里的product分区Tolvin不改动"
         "（只改动传输列表或super镜像里的product分区）。"},
        // The pattern is the ROM's: its control bytes are shown, never obeyed.
        {Block(JobEventKind::ImageStepFailed, "/system/app/A/A.apk", block::BlockStep::Add,
               block::BlockFailure::BadFileContexts, "/system/\x1b[2J(.\r)*"),
         "把/system/app/A/A.apk加入镜像失败：无法确定SELinux标签：镜像的plat_file_contexts中的"
         "规则“/system/\\x1b[2J(.\\x0d)*”不是有效的正则表达式，或者匹配时超出了限制。"},
        {Block(JobEventKind::ImageStepFailed, "system", block::BlockStep::Unpack,
               block::BlockFailure::DiskFull),
         "解开system分区镜像失败：工作文件夹所在的磁盘空间不足，请腾出空间后再试。"},
        {Block(JobEventKind::ImageStepFailed, "system", block::BlockStep::Unpack,
               block::BlockFailure::OutOfBounds),
         "解开system分区镜像失败：要写入的数据块超出了分区的大小、传输列表声明的块数或Tolvin处理"
         "的上限（64 GiB），ROM包可能已损坏。"},
        {Block(JobEventKind::ImageStepDone, "system", block::BlockStep::OpenFileSystem),
         std::nullopt},
        {Block(JobEventKind::ImageStepFailed, "system", block::BlockStep::ListApps,
               block::BlockFailure::ThroughLink, "/system/app"),
         "读取system分区中的应用失败：镜像中的/system/"
         "app是一个链接，Tolvin不会顺着链接修改别处的文件。"},
        {[] {
             JobEvent event = Block(JobEventKind::ImageStepFailed, "Big.apk, libx.so",
                                    block::BlockStep::Add, block::BlockFailure::NoRoom);
             // 300 KiB is about 0.29 MiB, so the need is written as 5.3 MiB, with one decimal. The
             // free 512 KiB is below one MiB and is written in KiB. LimitBytes stays unset, so the
             // line ends without a word about growing the image.
             event.NeedBytes = 5 * 1024 * 1024 + 300 * 1024;
             event.FreeBytes = 512 * 1024;
             return event;
         }(),
         "把Big.apk, libx.so加入镜像失败：镜像中剩余空间不足（需要约5.3 MiB，只剩512 KiB）。"},
        {[] {
             JobEvent event = Block(JobEventKind::ImageStepFailed, "Big.apk", block::BlockStep::Add,
                                    block::BlockFailure::NoRoom);
             event.NeedBytes = 50 * 1024 * 1024;
             event.FreeBytes = 20 * 1024 * 1024;
             event.LimitBytes = 40 * 1024 * 1024;
             // With a limit set, the line also tells how far the image may grow and what is still
             // missing. Neither 50 - 20 = 30 nor 50 - 40 = 10 gives the expected 10.3 MiB, so that
             // figure has to come from MissingBytes.
             event.MissingBytes = 10 * 1024 * 1024 + 300 * 1024;
             return event;
         }(),
         "把Big.apk加入镜像失败：镜像中剩余空间不足（需要约50.0 MiB，只剩20.0 MiB；分区只允许镜像"
         "扩大到40.0 MiB，还差约10.3 MiB）。"},
        {[] {
             JobEvent event{JobEventKind::ImageGrown, "system.img"};
             event.BeforeBytes = 24 * 1024 * 1024;
             // No field holds the growth: the 32.0 MiB in the line is worked out as 56 - 24.
             event.AfterBytes = 56 * 1024 * 1024;
             return event;
         }(),
         "镜像system.img的空间不够，文件系统从24.0 MiB扩大到了56.0 MiB（多32.0 MiB）。"},
        {[] {
             JobEvent event =
                 Block(JobEventKind::ImageStepFailed, "system.img", block::BlockStep::Unshare,
                       block::BlockFailure::NoRoomToUnshare);
             event.NeedBytes = 2 * 1024 * 1024;
             // Zero free bytes must still be written, as 0 KiB, and not be taken for an unknown
             // amount. The expected line for this step does not name the image either, although
             // the event has a subject.
             event.FreeBytes = 0;
             event.LimitBytes = 16 * 1024 * 1024;
             event.MissingBytes = 1024 * 1024;
             return event;
         }(),
         "分开镜像中共享的数据块失败：镜像中剩余空间不足（需要约2.0 MiB，只剩0 KiB；分区只允许镜像"
         "扩大到16.0 MiB，还差约1.0 MiB）。"},
        {Block(JobEventKind::ImageStepFailed, "system.img", block::BlockStep::Grow,
               block::BlockFailure::FileSystemError, "resize2fs: No space left on device"),
         "扩大镜像system.img的文件系统失败：文件系统出错（resize2fs: No space left on device）。"},
        {Block(JobEventKind::ImageStepDone, "/system/app/A/A.apk", block::BlockStep::Add),
         "把/system/app/A/A.apk加入镜像完成。"},
        {{JobEventKind::ImageEntryAbsent, "/system/app/X"}, "镜像中没有/system/app/X，无需清除。"},
    };
    for (const auto& c : cases) {
        // Both sides are compared as optionals, so a line for a silent event fails just like a
        // missing or different one. The number printed on failure is the event kind, which helps
        // to find the row in the table.
        EXPECT_EQ(LineFor(c.Event), c.Line) << static_cast<int>(c.Event.Kind);
    }
}

// One line per new package: what holds, then a warning for what does not.
TEST(EventLines, TheCheckOfANewPackageSaysWhatHoldsAndWarnsOfTheRest) {
    // Each finding lands on one side of the line. The staged and removed lists are empty, so their
    // counts, 2 and 1, appear among what holds, as do the sizes. The two entries in
    // UnsupportedMethods move the compression clause to the warnings, each written with its method
    // in brackets.
    OutputCheckResult check;
    check.Listed = true;
    check.HasUpdateBinary = true;
    check.StagedCount = 2;
    check.RemovedCount = 1;
    check.SourceSigned = true;
    check.SignatureInvalidated = true;
    check.UnsupportedMethods = {{"a.txt", "BZip2"}, {"s.txt", "ZipCrypto Store"}};
    const JobEvent event{
        .Kind = JobEventKind::OutputCheckWarned, .Subject = "r.zip", .Check = check};
    EXPECT_EQ(
        LineFor(event),
        "检查新ROM包r.zip：有update-binary，添加的2个文件都在且大小相符，清除的1项都已不在包中"
        "，条目和包都小于4GB。警告：有recovery读不了的压缩方式或加密：a.txt（BZip2）、s.txt"
        "（ZipCrypto Store）；原包带有整包签名，改动后签名已失效：刷入前请重新签名，或在"
        "recovery中关闭签名校验。");
    // Listed is false in a fresh result, and then the line says only that nothing was checked. The
    // other defaults, such as no update-binary, must not be told as findings.
    OutputCheckResult unread;
    EXPECT_EQ(
        LineFor({.Kind = JobEventKind::OutputCheckFailed, .Subject = "r.zip", .Check = unread}),
        "检查新ROM包r.zip：警告：无法列出新包的内容，没有检查。");
    // Reset first, or the counts, signature flags and methods of the first package would show up
    // in this line.
    check = {};
    check.Listed = true;
    check.HasUpdateBinary = true;
    check.StagedMissing = {"system/app/a.apk"};
    check.RemovedPresent = {"system/app/Old"};
    check.OversizedEntries = {"system/big.img"};
    // The package size is a flag of its own beside the list of large entries, so both warnings
    // appear. The compression clause is back among what holds, because UnsupportedMethods is now
    // empty, and an unsigned source gives no word about signatures.
    check.PackageOversized = true;
    EXPECT_EQ(
        LineFor({.Kind = JobEventKind::OutputCheckFailed, .Subject = "r.zip", .Check = check}),
        "检查新ROM包r.zip：有update-binary，压缩方式都是Store或Deflate。警告：添加的文件不在包中"
        "或大小不符：system/app/a.apk；清除的条目仍在包中：system/app/Old；有超过4GB的条目（"
        "recovery不支持zip64）：system/big.img；新包超过4GB（recovery不支持zip64）。");
}

// An event can be a failure, a warning or neither. ListEntryAbsent is neither, since an entry that
// was not there needs no removal, while OutputCheckWarned is a warning and must not count as a
// failure as well.
TEST(EventLines, FailuresAreTold) {
    EXPECT_TRUE(IsFailure(JobEventKind::EntryNotRemoved));
    EXPECT_TRUE(IsFailure(JobEventKind::RomFailed));
    EXPECT_FALSE(IsFailure(JobEventKind::RomSucceeded));
    EXPECT_FALSE(IsFailure(JobEventKind::EntryRemoved));
    // What the rebuild left undone fails; what recovery would mind is a warning.
    EXPECT_TRUE(IsFailure(JobEventKind::OutputCheckFailed));
    EXPECT_FALSE(IsFailure(JobEventKind::OutputCheckWarned));
    EXPECT_TRUE(IsWarning(JobEventKind::OutputCheckWarned));
    EXPECT_FALSE(IsFailure(JobEventKind::ListEntryAbsent));
    EXPECT_FALSE(IsWarning(JobEventKind::ListEntryAbsent));
    EXPECT_TRUE(IsWarning(JobEventKind::LibrariesUnsuitable));
    EXPECT_TRUE(IsFailure(JobEventKind::BlockRomUnsupported));
    EXPECT_TRUE(IsFailure(JobEventKind::ImageStepFailed));
    EXPECT_FALSE(IsFailure(JobEventKind::VerifiedBootWarning));
}

TEST(RunLogSink, AnUnwritableLogIsReportedOnceAndTheLinesGoOn) {
    testing::TempDir dir;
    // A plain file takes the name of the log folder, so no log can be created below it. Unlike
    // removed write permission, this also stops a test run as root.
    testing::WriteFile(dir.File("Logs"), "a file, not a folder");
    std::vector<std::string> reports;
    // The callback keeps a reference to reports, which is declared first and so outlives the sink.
    // Appending "Logs/" directly relies on Path() ending in a slash; otherwise the folder would
    // not be the blocked one.
    RunLogSink log([&](const std::string& file) { reports.push_back(file); }, dir.Path() + "Logs/");
    log.Record("one");
    // The second line meets the same blocked folder. It must neither throw nor call the callback
    // again.
    log.Record("two");
    // ASSERT ends the test here if the count is wrong, so reports[0] below is not read from an
    // empty vector.
    ASSERT_EQ(reports.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks the prefix. The callback
    // has to receive a path inside the log folder, while the file name itself is left open.
    EXPECT_EQ(reports[0].rfind(dir.Path() + "Logs/", 0), 0u);
    EXPECT_TRUE(log.HasFailed());
}

}  // namespace
}  // namespace tolvin
