#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include "config/build_info.h"
#include "engine/job/request_rules.h"

// Every fixed text the wizard window shows, in one place. The Chinese texts are the source
// texts; each is looked up in the window's translation when it is asked for, so a window
// under an English locale speaks English (resources/translations/tolvin_en.ts).
namespace tolvin::wizard_texts {

// The translation context of the texts below.
struct Wizard {
    Q_DECLARE_TR_FUNCTIONS(Wizard)
};

// A line of step 3 that also goes to the run log: the log always records the source text,
// whatever language the window speaks.
struct LoggedLine {
    QString Logged;
    QString Shown;
};
inline LoggedLine Logged(const char* source) {
    return {QString::fromUtf8(source), Wizard::tr(source)};
}

inline QString WindowCaption() {
    return QString::fromUtf8(build_info::kWindowCaption);
}

inline QString StepCaption(int stepIndex) {
    switch (stepIndex) {
        case 0:
            return Wizard::tr("第一步：选择需要预装进ROM包的APK程序(可以一次选择多个APK)");
        case 1:
            return Wizard::tr("第二步：选择需要预装的ROM包 （可自动批量处理多个ROM）");
        default:
            return Wizard::tr("第三步：处理APK预装到ROM包");
    }
}

inline QString ListLabel(int stepIndex) {
    switch (stepIndex) {
        case 0:
            return Wizard::tr("待预装APK文件列表：");
        case 1:
            return Wizard::tr("待处理ROM文件列表：");
        default:
            return Wizard::tr("运行提示信息：");
    }
}

inline QString MarkingLabel() {
    return Wizard::tr("镜像包内预装的APK文件列表：（点击可删除）");
}

inline QString SelectApkButton() {
    return Wizard::tr("选择这台电脑上的APK文件(&S)……");
}
inline QString SelectRomButton() {
    return Wizard::tr("选择这台电脑上的ROM文件(&S)……");
}
inline QString PreviousButton() {
    return Wizard::tr("上一步(&P)");
}
inline QString NextButton() {
    return Wizard::tr("下一步(&N)");
}
inline QString FinishButton() {
    return Wizard::tr("完成(&C)");
}

inline LoggedLine JobStarting() {
    return Logged(QT_TRANSLATE_NOOP("Wizard", "开始处理ROM包……"));
}
inline LoggedLine NoPackagesChosen() {
    return Logged(QT_TRANSLATE_NOOP("Wizard", "处理结束，因为没有选择任何APK包。"));
}
inline LoggedLine ChooseRomsFirst() {
    return Logged(QT_TRANSLATE_NOOP("Wizard", "请先选择要处理的ROM包。"));
}
inline LoggedLine NothingToAddOrRemove() {
    return Logged(QT_TRANSLATE_NOOP(
        "Wizard", "没有要做的事：请在第一步选择要预装的APK包，或在ROM包中标记要删除的程序。"));
}

// Shown once when the run log cannot be written; not itself a line of the log.
inline QString RunLogNotWritten(const QString& logFile) {
    return Wizard::tr("无法写入运行日志%1，以下各行不会被记录。").arg(logFile);
}

inline QString RemovalQuestionTitle() {
    return Wizard::tr("清理预装");
}
inline QString RemovalQuestion() {
    return Wizard::tr("是否进行镜像包内预装APK的清理？");
}
inline QString DeleteMenuItem() {
    return Wizard::tr("删除");
}
inline QString UndoDeleteMenuItem() {
    return Wizard::tr("取消删除");
}
inline QString RemoveFromListMenuItem() {
    return Wizard::tr("从列表中移除");
}
// Step 1: where an application goes, and whether its libraries are taken out of it.
inline QString PrivAppMenuItem() {
    return Wizard::tr("安装到priv-app");
}
inline QString UndoPrivAppMenuItem() {
    return Wizard::tr("取消安装到priv-app");
}
// Behind the name of an application that goes to priv-app.
inline QString PrivAppBadge() {
    return QStringLiteral(" [priv-app]");
}
// After the file name of an application whose package name could be read.
inline QString PackageNameBadge(const QString& packageName) {
    return QStringLiteral("  (%1)").arg(packageName);
}
inline QString ExtractLibrariesOption() {
    return Wizard::tr("提取APK中的库文件（按ROM的处理器放入lib64、lib或app/<名称>/lib）");
}
inline QString ExtractLibrariesTip() {
    return Wizard::tr(
        "每个ROM取它的处理器能运行的ABI（64位ROM还取32位的），放到它的Android加载它们的"
        "位置：文件格式的ROM放入system/lib64和system/lib，镜像中放入"
        "/system/app/<名称>/lib/<架构>/。");
}

// Step 2: how large the system partition is, for an image that must grow to take the files.
inline QString SystemSizeLabel() {
    return Wizard::tr("system分区大小（字节）：");
}
inline QString SystemSizePlaceholder() {
    return Wizard::tr("留空则按ROM包中的大小");
}
inline QString SystemSizeTip() {
    return Wizard::tr(
        "块格式的ROM包里system镜像的空间不够放下要加入的文件时，镜像最多可以扩大到这个"
        "大小。留空时，固定分区按传输列表覆盖的范围，动态分区按"
        "dynamic_partitions_op_list中分区组的大小，单独的system.img不扩大。");
}

// Removal lists in step 2.
inline QString LoadListMenuItem() {
    return Wizard::tr("载入删除列表……");
}
inline QString SaveListMenuItem() {
    return Wizard::tr("保存删除列表……");
}
inline QString ListFilter() {
    return Wizard::tr("删除列表 (*.txt)");
}
// The step's label with the loaded list's size and the applications it names.
inline QString ListLoadedLabel(const QString& label, int entries, const QString& names) {
    return Wizard::tr("%1（删除列表%n项：%2）", nullptr, entries).arg(label, names);
}
inline QString ListTitle() {
    return Wizard::tr("删除列表");
}
inline QString ListNotRead(const QString& path) {
    return Wizard::tr("无法读取删除列表%1。").arg(path);
}
inline QString ListLinesRejected(const QString& lines) {
    return Wizard::tr("删除列表中以下行不是应用程序，已忽略：\n%1").arg(lines);
}
inline QString ListEmpty() {
    return Wizard::tr("删除列表中没有应用程序。");
}
inline QString NothingToSave() {
    return Wizard::tr("没有标记删除的应用程序，也没有载入删除列表，没有可保存的内容。");
}
inline QString ListNotSaved(const QString& path) {
    return Wizard::tr("无法保存删除列表%1。").arg(path);
}

// Removing an application a ROM cannot do without.
inline QString ProtectedTitle() {
    return Wizard::tr("系统必需的应用");
}
inline QString ProtectedQuestion(const QString& application) {
    return Wizard::tr(
               "%1是系统必需的应用程序，删除后ROM可能无法启动或无法拨打电话。\n"
               "确定要删除它吗？")
        .arg(application);
}
inline QString ProtectedInListQuestion(const QString& applications) {
    return Wizard::tr(
               "删除列表中有系统必需的应用程序：%1。删除后ROM可能无法启动或无法拨打电话。\n"
               "确定要删除它们吗？选“否”则只删除列表中的其他应用程序。")
        .arg(applications);
}

inline QString MarkedToolTip(const QString& entry) {
    return Wizard::tr("%1\n将从新ROM包中删除").arg(entry);
}

// Step 2 while one ROM is read, and while its applications are marked.
inline QString ReadingRom(const QString& romFileName) {
    return Wizard::tr("正在读取ROM包 %1 中的预装APK……").arg(romFileName);
}
inline QString RomBeingCleaned(const QString& romPath) {
    return Wizard::tr("ROM包：%1").arg(romPath);
}

// Two chosen files of one name would land on one staged file.
inline QString SameNameTitle() {
    return Wizard::tr("文件同名");
}
inline QString SameNameText(const QString& chosen, const QString& listed) {
    return Wizard::tr(
               "%1\n与已在列表中的\n%2\n文件名相同。预装时同名的文件只能放进一个，所以没有添加它。")
        .arg(chosen, listed);
}
inline QString NotAddedTitle() {
    return Wizard::tr("未添加");
}
inline QString NotPackagesOrLibraries(const QString& names) {
    return Wizard::tr("以下文件不是APK或SO文件，没有添加：\n%1").arg(names);
}

// Step 3: progress, the way to stop, the way out.
inline QString CancelButton() {
    return Wizard::tr("取消");
}
inline QString Stopping() {
    return Wizard::tr("正在停止……");
}
inline QString OpenOutputFolderButton() {
    return Wizard::tr("打开NewRom文件夹");
}
inline QString FolderNotOpenedTitle() {
    return Wizard::tr("无法打开文件夹");
}
inline QString FolderNotOpened(const QString& folder) {
    return Wizard::tr("无法打开NewRom文件夹。新ROM包在：\n%1").arg(folder);
}
inline QString Preparing() {
    return Wizard::tr("正在准备……");
}
inline QString WorkingOnRom(int index, int count, const QString& romFileName) {
    return Wizard::tr("正在处理第%1个ROM包（共%2个）：%3").arg(index).arg(count).arg(romFileName);
}
inline QString WorkingOnRoms(int running, int ended, int count) {
    return Wizard::tr("正在同时处理%1个ROM包（已处理完%2个，共%3个）").arg(running).arg(ended).arg(count);
}
inline QString BatchBytes(const QString& done, const QString& total) {
    return Wizard::tr("%p%（%1 / %2）").arg(done, total);
}
inline QString RunningRom(int index, int count, const QString& romFileName) {
    return Wizard::tr("%1/%2  %3").arg(index).arg(count).arg(romFileName);
}
inline QString StopRomButton() {
    return Wizard::tr("停止此ROM");
}
inline QString StopRomTip(const QString& romFileName) {
    return Wizard::tr("只停止%1，其他ROM包继续处理；NewRom中原有的同名文件保持不变").arg(romFileName);
}
inline QString ParallelRomsLabel() {
    return Wizard::tr("同时处理的ROM包数：");
}
inline QString ParallelRomsTip() {
    return Wizard::tr("同时处理几个ROM包。块设备ROM包（system.new.dat.br）的压缩只用一个处理器核心，"
                      "同时处理多个可以用上所有核心；每个ROM包的步骤在轮到它时一起记入日志。");
}
inline QString VerifyInstallOption() {
    return Wizard::tr("安装校验：在模拟的刷机环境中安装新包并与原包比对");
}
inline QString VerifyInstallTip() {
    return Wizard::tr(
        "在这台电脑上模拟刷机环境，把每个新ROM包和它的原包各安装一次并比对结果；新包若不能"
        "按预期安装，该ROM包即判为失败。每个新ROM包旁边会写一份校验报告。每个ROM包要安装"
        "两次，会多用一些时间。");
}
inline QString TimeSoFar(const QString& elapsed) {
    return Wizard::tr("已用时间 %1，正在估算剩余时间……").arg(elapsed);
}
inline QString TimeWithEstimate(const QString& elapsed, const QString& remaining) {
    return Wizard::tr("已用时间 %1，预计剩余 %2").arg(elapsed, remaining);
}
inline QString JobEndedSummary(int succeeded, int failed) {
    // One count a text, so each says its noun in the number it goes with.
    return Wizard::tr("处理结束：成功 %n 个ROM包，", nullptr, succeeded) +
           Wizard::tr("失败 %n 个。", nullptr, failed);
}
// Counts as the run log's summary line counts: a ROM the stop left unfinished is a failed one,
// and the panel says why.
inline QString JobStoppedSummary(int succeeded, int failed) {
    return Wizard::tr("处理已取消：成功 %n 个ROM包，", nullptr, succeeded) +
           Wizard::tr("失败 %n 个（取消时未处理完）。", nullptr, failed);
}
inline QString StepsFailedNote(int stepsFailed) {
    return Wizard::tr("（另有 %n 个步骤失败）", nullptr, stepsFailed);
}
inline QString OutputFolder(const QString& folder) {
    return Wizard::tr("新ROM包的文件夹：%1").arg(folder);
}
inline QString TimeTaken(const QString& elapsed) {
    return Wizard::tr("用时 %1").arg(elapsed);
}

inline QString StopQuestionTitle() {
    return Wizard::tr("正在处理");
}
inline QString StopQuestion() {
    return Wizard::tr("ROM包正在处理中，要停止处理并关闭窗口吗？\n未处理完的ROM包不会保存。");
}

inline QString ArchiverMissingTitle() {
    return Wizard::tr("提示");
}
// The box when the archiver is missing leads with what is missing and how to install it;
// the stated sentence follows as its detail.
inline QString ArchiverMissing(const QString& configuredPath) {
    if (!configuredPath.isEmpty()) {
        return Wizard::tr(
                   "请检查设置 ArchiverPath：它指向的程序无法运行：\n%1\n"
                   "删除这个设置就会使用 PATH 中的 7za（Debian 软件包 p7zip-full）。")
            .arg(configuredPath);
    }
    return Wizard::tr(
        "请安装 Debian 软件包 p7zip-full：\nsudo apt install p7zip-full\n"
        "本程序需要其中的压缩程序 7za（7-Zip 命令行版），但在 PATH 中找不到它。");
}
inline QString ArchiverMissingDetail() {
    return Wizard::tr("文件不完整，这可能是由于病毒破坏引起的，请重新下载最新的程序运行！");
}

// A line with arguments that also goes to the run log: the log gets the source text with
// them, the window its translation.
template <typename... Args>
LoggedLine LoggedWith(const char* source, const Args&... args) {
    return {QString::fromUtf8(source).arg(args...), Wizard::tr(source).arg(args...)};
}

// One counted part of a line: the log gets the number in the source text, the window the
// translation whose noun agrees with it.
inline LoggedLine LoggedCount(const char* source, int count) {
    return {QString::fromUtf8(source).replace(QStringLiteral("%n"), QString::number(count)),
            Wizard::tr(source, nullptr, count)};
}

// The last look at a job before it runs: what goes where. Each count is a part of its own, so
// each says its noun in the number it goes with.
inline LoggedLine JobOutlineLine(int packages, int roms, int removals, const QString& folder) {
    const LoggedLine parts[] = {
        LoggedCount(QT_TRANSLATE_N_NOOP("Wizard", "将把%n个APK/SO文件"), packages),
        LoggedCount(QT_TRANSLATE_N_NOOP("Wizard", "预装进%n个ROM包，"), roms),
        LoggedCount(QT_TRANSLATE_N_NOOP("Wizard", "删除%n个程序，"), removals),
        LoggedWith(QT_TRANSLATE_NOOP("Wizard", "新ROM包保存在：%1"), folder)};
    LoggedLine line;
    for (const LoggedLine& part : parts) {
        line.Logged += part.Logged;
        line.Shown += part.Shown;
    }
    return line;
}

// Step 2's note when the marks of a ROM no longer chosen are forgotten.
inline QString MarksDropped() {
    return Wizard::tr("已取消标记：标记所属的ROM包已不在列表中。");
}

inline QString UnloadListMenuItem() {
    return Wizard::tr("不再使用删除列表(&U)");
}
inline QString ListedToolTip(const QString& entry, const QString& listFile) {
    return Wizard::tr("%1\n删除列表 %2 中的程序，将从新ROM包中删除").arg(entry, listFile);
}

// What the request rules found wrong before a job, one line each.
inline LoggedLine RequestFaultLine(const RequestFault& fault) {
    const QString path = QFile::decodeName(fault.Path.c_str());
    const QString other = QFile::decodeName(fault.Other.c_str());
    switch (fault.Problem) {
        case RequestProblem::NoSuchFile:
            return LoggedWith(QT_TRANSLATE_NOOP("Wizard", "文件不存在：%1"), path);
        case RequestProblem::NotRegularFile:
            return LoggedWith(QT_TRANSLATE_NOOP("Wizard", "不是普通文件：%1"), path);
        case RequestProblem::SamePackageName:
            return LoggedWith(QT_TRANSLATE_NOOP("Wizard", "两个文件同名：%1 和 %2"), path, other);
        case RequestProblem::ListUnreadable:
            return LoggedWith(QT_TRANSLATE_NOOP("Wizard", "无法读取删除列表：%1"), path);
        case RequestProblem::ListLineRejected:
            return LoggedWith(QT_TRANSLATE_NOOP("Wizard", "删除列表 %1 第%2行不是程序：%3"), path,
                              QString::number(fault.Line.Line.Number),
                              QString::fromStdString(fault.Line.Line.Text));
        case RequestProblem::ProtectedRemoval:
            return LoggedWith(QT_TRANSLATE_NOOP("Wizard", "不能删除 %1：ROM离不开 %2"), path,
                              other);
        case RequestProblem::NothingToDo:
            break;
    }
    return NoPackagesChosen();
}

// File picker filters, as "shown name (patterns)".
inline QString ApkAndSoFilter() {
    return Wizard::tr("APK和SO文件 (*.apk *.so)");
}
inline QString ApkFilter() {
    return Wizard::tr("APK文件(APK) (*.apk)");
}
inline QString SoFilter() {
    return Wizard::tr("库文件(SO) (*.so)");
}
inline QString ZipRomFilter() {
    return Wizard::tr("ROM包文件(ZIP) (*.zip)");
}
inline QString RomRomFilter() {
    return Wizard::tr("ROM包文件(ROM) (*.rom)");
}
inline QString AllFilesFilter() {
    return Wizard::tr("所有文件 (*)");
}

}  // namespace tolvin::wizard_texts
