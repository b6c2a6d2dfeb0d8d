/*
 * Turns a job event into the sentence the window shows for it, or into nothing when the event has
 * no line. WindowLineFor switches on the event's kind and fills in a translated sentence, leaving
 * the longer cases to the helpers above it: failed or refused removals, the check of a new
 * package, and image steps stopped by a size limit. A kind that breaks out of the switch ends at
 * LineFor, whose text is shown untranslated. Nothing is kept between calls. The Chinese literals
 * are also the keys of their translations, so rewording one here means rewording it in the
 * translation files too.
 */
#include "gui/wizard/window_lines.h"

#include <QCoreApplication>

#include "engine/image/partition_bound.h"
#include "engine/os/run_log.h"
#include "engine/rom/output_check.h"
#include "services/event_lines.h"
#include "services/progress_texts.h"

namespace tolvin {
namespace {

// The translation context of the job's lines.
struct JobLines {
    // Gives the struct a static tr() that looks texts up under the context name "JobLines".
    // Renaming that context would leave existing translations unfound, and the Chinese source text
    // would show instead.
    Q_DECLARE_TR_FUNCTIONS(JobLines)
};

// The bytes are read as UTF-8. A sequence that is not valid UTF-8 becomes replacement characters,
// so the result is for display and must not be turned back into a path.
QString Text(const std::string& bytes) {
    return QString::fromStdString(bytes);
}

// Subjects are put in with one multi-argument arg(), so a "%1" inside a file name stays as it is.
QString EntryNotRemoved(const QString& entry, long exitCode) {
    // The multi-argument arg() takes strings, hence the QString::number. With entry "a%2.apk" and
    // exit code 2 this gives "清除a%2.apk失败，错误码：2"; two chained calls would have put the 2 into the
    // file name as well.
    return JobLines::tr("清除%1失败，错误码：%2").arg(entry, QString::number(exitCode));
}

// Gives a clause without a full stop, because the caller sets it in brackets behind the failure
// line. There is no default case, so a compiler can warn when a new refusal is added without a
// text.
QString RefusalReason(RemovalRefusal refusal) {
    switch (refusal) {
        case RemovalRefusal::EmptyName:
            return JobLines::tr("没有给出名称");
        case RemovalRefusal::WholePackage:
            return JobLines::tr("这会清空整个ROM包");
        case RemovalRefusal::AboveApplications:
            return JobLines::tr("这是存放多个应用程序的文件夹，不能整个删除");
        // None shares the last text so that the function has an answer for each listed value.
        case RemovalRefusal::NotInRom:
        case RemovalRefusal::None:
            break;
    }
    return JobLines::tr("ROM包中没有这个文件，也没有这个应用程序文件夹");
}

// At most three names, then how many there are in all.
QString Names(const std::vector<std::string>& names) {
    // The count is the whole list, not the rest: a, b, c, d gives "a、b、c等4个", while a, b, c gets
    // no suffix. An empty list gives an empty string, so callers test for that first.
    constexpr std::size_t kShown = 3;
    QStringList shown;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) shown << Text(names[i]);
    QString text = shown.join(JobLines::tr("、"));
    if (names.size() > kShown) {
        text += JobLines::tr("等%1个").arg(QString::number(names.size()));
    }
    return text;
}

// The check of a new package: what holds, then what recovery or the user must know.
QString OutputCheckLine(const QString& package, const OutputCheckResult& check) {
    // Findings are sorted into two lists first and joined at the end, so a half with nothing in it
    // can be left out together with its punctuation.
    QStringList holds;
    QStringList problems;
    // Without a listing the findings about the contents mean nothing, so they are skipped and one
    // problem stands for them. The signature part further down still runs.
    if (!check.Listed) {
        problems << JobLines::tr("无法列出新包的内容，没有检查");
    } else {
        if (check.HasUpdateBinary) {
            holds << JobLines::tr("有update-binary");
        } else {
            problems << JobLines::tr("缺少%1，recovery无法刷入")
                            .arg(Text(std::string(kUpdateBinaryEntry)));
        }
        // There are three outcomes: files were added and none is missing, some are missing, or
        // nothing was added and the line says nothing about it. The removals below follow the same
        // pattern.
        if (check.StagedCount > 0 && check.StagedMissing.empty()) {
            holds << JobLines::tr("添加的%1个文件都在且大小相符")
                         .arg(QString::number(check.StagedCount));
        } else if (!check.StagedMissing.empty()) {
            problems
                << JobLines::tr("添加的文件不在包中或大小不符：%1").arg(Names(check.StagedMissing));
        }
        if (check.RemovedCount > 0 && check.RemovedPresent.empty()) {
            holds
                << JobLines::tr("清除的%1项都已不在包中").arg(QString::number(check.RemovedCount));
        } else if (!check.RemovedPresent.empty()) {
            problems << JobLines::tr("清除的条目仍在包中：%1").arg(Names(check.RemovedPresent));
        }
        if (check.UnsupportedMethods.empty()) {
            holds << JobLines::tr("压缩方式都是Store或Deflate");
        } else {
            std::vector<std::string> entries;
            // An empty method marks an encrypted entry. Each pair becomes one text such as
            // "a.so（BZip2）" and goes back to std::string so that Names can shorten the list like
            // the others.
            for (const auto& [entry, method] : check.UnsupportedMethods) {
                const QString how = method.empty() ? JobLines::tr("加密") : Text(method);
                entries.push_back(JobLines::tr("%1（%2）").arg(Text(entry), how).toStdString());
            }
            problems << JobLines::tr("有recovery读不了的压缩方式或加密：%1").arg(Names(entries));
        }
        if (check.OversizedEntries.empty() && !check.PackageOversized) {
            holds << JobLines::tr("条目和包都小于4GB");
        } else {
            // Tested separately because both can hold at once: an entry over the limit and a
            // package over it each get their own problem.
            if (!check.OversizedEntries.empty()) {
                problems << JobLines::tr("有超过4GB的条目（recovery不支持zip64）：%1")
                                .arg(Names(check.OversizedEntries));
            }
            if (check.PackageOversized) {
                problems << JobLines::tr("新包超过4GB（recovery不支持zip64）");
            }
        }
    }
    // An invalidated signature takes precedence over SourceSigned, so the line cannot call the
    // signature both broken and valid. A source without a signature adds nothing.
    if (check.SignatureInvalidated) {
        problems << JobLines::tr(
            "原包带有整包签名，改动后签名已失效：刷入前请重新签名，或在recovery中关闭签名校验");
    } else if (check.SourceSigned) {
        holds << JobLines::tr("原包的整包签名仍然有效");
    }
    QString line = JobLines::tr("检查新ROM包%1：").arg(package);
    // arg() runs on the small "%1。" template and not on the whole line, so percent signs in the
    // package or entry names already in the line are left alone.
    if (!holds.isEmpty()) line += JobLines::tr("%1。").arg(holds.join(JobLines::tr("，")));
    if (!problems.isEmpty()) {
        line += JobLines::tr("警告：%1。").arg(problems.join(JobLines::tr("；")));
    }
    return line;
}

// A partition image that does not fit the disk or the partition: the user can act on these
// (free some space, or know the package is damaged), so they are shown in the window's
// language while the image's other lines are not yet.
std::optional<QString> ImageBoundLine(const JobEvent& event) {
    // Two steps have wording of their own here; any other step gets no line, and the caller goes
    // on with its own handling.
    const bool unpack = event.Step == block::BlockStep::Unpack;
    if (!unpack && event.Step != block::BlockStep::WriteBack) return std::nullopt;
    const QString partition = Text(event.Subject);
    // The shift turns bytes into whole GiB and drops any remainder: 2^34 bytes would show as 16.
    const QString cap = QString::number(block::kMaxImageBytes >> 30);
    switch (event.Problem) {
        case block::BlockFailure::DiskFull:
            // Both steps have a complete sentence instead of a shared one with the verb put in, so
            // a translation can order its words freely.
            return (unpack ? JobLines::tr("解开%1分区镜像失败：工作文件夹所在的磁盘空间不足，"
                                          "请腾出空间后再试。")
                           : JobLines::tr("把%1分区镜像写回传输列表和数据文件失败：工作文件夹"
                                          "所在的磁盘空间不足，请腾出空间后再试。"))
                .arg(partition);
        case block::BlockFailure::OutOfBounds:
            return (unpack ? JobLines::tr("解开%1分区镜像失败：要写入的数据块超出了分区的大小、"
                                          "传输列表声明的块数或Tolvin处理的上限（%2 GiB），"
                                          "ROM包可能已损坏。")
                           : JobLines::tr("把%1分区镜像写回传输列表和数据文件失败：要写入的数据块"
                                          "超出了分区的大小、传输列表声明的块数或Tolvin处理的上限"
                                          "（%2 GiB），ROM包可能已损坏。"))
                .arg(partition, cap);
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<QString> WindowLineFor(const JobEvent& event) {
    const QString subject = Text(event.Subject);
    switch (event.Kind) {
        case JobEventKind::WorkFolderUnusable:
            return JobLines::tr(
                       "文件夹%1是一个链接或者不是文件夹，为了不误删其中的文件，处理已停止。")
                .arg(subject);
        case JobEventKind::WorkFolderNotMade:
            return JobLines::tr("无法创建文件夹%1，处理已停止。").arg(subject);
        case JobEventKind::StagingReady:
            return JobLines::tr("创建临时文件夹完成。");
        case JobEventKind::OutputFolderReady:
            return JobLines::tr("创建新ROM保存文件夹完成。");
        case JobEventKind::PackageCopied:
            return JobLines::tr("复制文件%1完成。").arg(subject);
        case JobEventKind::PackageCopyFailed:
            return JobLines::tr("复制文件%1失败。").arg(subject);
        case JobEventKind::PackageNameTaken:
            return JobLines::tr("文件%1与前面选择的另一个文件同名，已跳过。").arg(subject);
        case JobEventKind::PackagesStaged:
            return JobLines::tr("预处理APK包完成。");
        case JobEventKind::RomNotRegularFile:
            return JobLines::tr("ROM包%1不是一个普通文件（文件夹、管道或设备），已跳过。")
                .arg(subject);
        case JobEventKind::RomWithoutManifest:
            return JobLines::tr("ROM包%1中没有META-INF/MANIFEST.MF，不是一个被支持的ROM包。")
                .arg(subject);
        case JobEventKind::RomUnreadable:
            return JobLines::tr("无法读取ROM包%1：%2。").arg(subject, Text(event.Detail));
        case JobEventKind::RomDamaged:
            return JobLines::tr("ROM包%1已损坏（7-Zip：%2）。").arg(subject, Text(event.Detail));
        case JobEventKind::RomRejected:
            return JobLines::tr("ROM包%1不是一个被支持的ROM格式或者文件已损坏。").arg(subject);
        case JobEventKind::RomIsItsOwnOutput:
            return JobLines::tr("ROM包%1就是NewRom文件夹中的输出文件，新包不能覆盖它，已跳过。")
                .arg(subject);
        case JobEventKind::RomCopyFailed:
            return JobLines::tr("复制ROM包%1到NewRom文件夹失败。").arg(subject);
        case JobEventKind::RemovalsStarting:
            return JobLines::tr("清理%1 中的预装软件。").arg(subject);
        case JobEventKind::EntryRemoved:
            return JobLines::tr("清除%1 成功。").arg(subject);
        case JobEventKind::EntryNotRemoved:
            // The full disk is tested first because its short note replaces the archiver's own
            // words. Both notes are completed before being appended, so their arg() never sees the
            // entry name.
            if (texts::ArchiverFoundDiskFull(event.Reason)) {
                return EntryNotRemoved(subject, event.ExitCode) + JobLines::tr("（磁盘空间不足）");
            }
            if (!event.Reason.empty()) {
                // The archiver's own words stay as it wrote them.
                return EntryNotRemoved(subject, event.ExitCode) +
                       JobLines::tr("（7-Zip：%1）").arg(Text(event.Reason));
            }
            return EntryNotRemoved(subject, event.ExitCode);
        case JobEventKind::EntryRefused:
            // A refusal is shown with the fixed code -1 instead of event.ExitCode, for example
            // "清除system失败，错误码：-1" followed by the reason in brackets.
            return EntryNotRemoved(subject, -1) +
                   JobLines::tr("（%1）").arg(RefusalReason(event.Refusal));
        case JobEventKind::RomChanged:
            return JobLines::tr("ROM包%1在检查之后被改变了，没有处理。").arg(subject);
        case JobEventKind::ArchiverNotStarted:
            return JobLines::tr("无法启动压缩程序%1。").arg(subject);
        case JobEventKind::OutputNameInUse:
            // The placeholders do not follow the usual subject-first order: %1 is the name in use,
            // from Detail, %2 the ROM, and %3 the name the new package gets.
            return JobLines::tr(
                       "NewRom中的%1正由另一个运行中的Tolvin写入，ROM包%2的新包将保存为%3。")
                .arg(Text(event.Detail), subject, Text(event.Output));
        case JobEventKind::LibraryKeptFromRom:
            if (event.Detail.empty()) {
                return JobLines::tr(
                           "ROM中已有%1，保留ROM自带的库文件，没有换成应用程序中的同名文件。")
                    .arg(subject);
            }
            return JobLines::tr("ROM中已有%1，保留ROM自带的库文件，没有换成%2中的同名文件。")
                .arg(subject, Text(event.Detail));
        case JobEventKind::RomSucceeded:
            // The new name is told only when it differs from the ROM's: Subject "a.zip" with
            // Output "a.zip", or with no Output, gets the short sentence.
            if (!event.Output.empty() && event.Output != event.Subject) {
                return JobLines::tr("ROM包%1处理成功，因为同名，新包保存为%2。")
                    .arg(subject, Text(event.Output));
            }
            return JobLines::tr("ROM包%1处理成功。").arg(subject);
        case JobEventKind::RomFailed:
            return JobLines::tr("ROM包%1处理失败。").arg(subject);
        case JobEventKind::JobFinished:
            if (event.Succeeded == 0) return JobLines::tr("处理已完成，没有生成新的ROM包。");
            return JobLines::tr("处理已完成，新ROM包保存在NewRom文件夹中。");
        case JobEventKind::JobStopped:
            return JobLines::tr("处理已中止，未处理完的ROM包没有保存。");
        case JobEventKind::JobSummary:
            return JobLines::tr("ROM包处理成功%1个，失败%2个；失败的步骤%3个。新ROM包的文件夹：%4")
                .arg(QString::number(event.Succeeded), QString::number(event.Failed),
                     QString::number(event.StepsFailed), subject);
        // The three outcomes share one line, since the warnings in it come from the check result
        // and not from the kind. An event without a result is shown as a default-constructed one.
        case JobEventKind::OutputCheckPassed:
        case JobEventKind::OutputCheckWarned:
        case JobEventKind::OutputCheckFailed:
            return OutputCheckLine(subject, event.Check.value_or(OutputCheckResult{}));
        case JobEventKind::ImageStepFailed:
            // Size and disk problems are asked for first; an empty answer means the failure is of
            // another sort and the tests below go on.
            if (auto line = ImageBoundLine(event)) return line;
            // The ROM builder must learn which of its own rules stopped the job.
            if (event.Problem == block::BlockFailure::BadFileContexts &&
                event.Step == block::BlockStep::Add) {
                return JobLines::tr(
                           "把%1加入镜像失败：无法确定SELinux标签：镜像的"
                           "plat_file_contexts中的规则“%2”不是有效的正则表达式，或者"
                           "匹配时超出了限制。")
                    .arg(subject, Text(EscapeControlBytes(event.Detail)));
            }
            // Other image failures leave the switch here and get the line from LineFor.
            break;
        // These kinds are listed by name because the default case would pass them to LineFor
        // instead of ending here without a line.
        case JobEventKind::RomStarted:
        case JobEventKind::RomProgress:
        case JobEventKind::JobDone:
        case JobEventKind::ScanItem:
        case JobEventKind::ScanDone:
            return std::nullopt;
        default:
            // A line without a translation yet (block-based images, removal lists, libraries,
            // and any kind added later) shows as the program's own line.
            break;
    }
    if (const auto line = LineFor(event)) return Text(*line);
    return std::nullopt;
}

}  // namespace tolvin
