#pragma once

#include <QString>

#include "config/build_info.h"

// Every fixed text the wizard window shows, in one place.
namespace tolvin::wizard_texts {

inline QString WindowCaption() {
    return QString::fromUtf8(build_info::kWindowCaption);
}

inline QString StepCaption(int stepIndex) {
    switch (stepIndex) {
        case 0:
            return QStringLiteral("第一步：选择需要预装进ROM包的APK程序(可以一次选择多个APK)");
        case 1:
            return QStringLiteral("第二步：选择需要预装的ROM包 （可自动批量处理多个ROM）");
        default:
            return QStringLiteral("第三步：处理APK预装到ROM包");
    }
}

inline QString ListLabel(int stepIndex) {
    switch (stepIndex) {
        case 0:
            return QStringLiteral("待预装APK文件列表：");
        case 1:
            return QStringLiteral("待处理ROM文件列表：");
        default:
            return QStringLiteral("运行提示信息：");
    }
}

inline QString MarkingLabel() {
    return QStringLiteral("镜像包内预装的APK文件列表：（点击可删除）");
}

inline QString SelectApkButton() {
    return QStringLiteral("选择这台电脑上的APK文件(&S)……");
}
inline QString SelectRomButton() {
    return QStringLiteral("选择这台电脑上的ROM文件(&S)……");
}
inline QString PreviousButton() {
    return QStringLiteral("上一步(&P)");
}
inline QString NextButton() {
    return QStringLiteral("下一步(&N)");
}
inline QString FinishButton() {
    return QStringLiteral("完成(&C)");
}

inline QString JobStarting() {
    return QStringLiteral("开始处理ROM包……");
}
inline QString NoPackagesChosen() {
    return QStringLiteral("处理结束，因为没有选择任何APK包。");
}
inline QString NoRomsChosen() {
    return QStringLiteral("处理结束，因为没有选择任何ROM包。");
}

// Shown once when the run log cannot be written; not itself a line of the log.
inline QString RunLogNotWritten(const QString& logFile) {
    return QStringLiteral("无法写入运行日志%1，以下各行不会被记录。").arg(logFile);
}

inline QString RemovalQuestionTitle() {
    return QStringLiteral("清理预装");
}
inline QString RemovalQuestion() {
    return QStringLiteral("是否进行镜像包内预装APK的清理？");
}
inline QString DeleteMenuItem() {
    return QStringLiteral("删除");
}

inline QString ArchiverMissingTitle() {
    return QStringLiteral("提示");
}
inline QString ArchiverMissing() {
    return QStringLiteral("文件不完整，这可能是由于病毒破坏引起的，请重新下载最新的程序运行！");
}
// Which program is missing and where to get it, so the user can act on the box above.
inline QString ArchiverMissingDetail(const QString& configuredPath) {
    QString detail = QStringLiteral(
        "找不到压缩程序 7za（7-Zip 命令行版）。\n"
        "它由 Debian 软件包 p7zip-full 提供：\n"
        "sudo apt install p7zip-full\n"
        "The archiver 7za was not found; the Debian package p7zip-full provides it.");
    if (!configuredPath.isEmpty()) {
        detail += QStringLiteral("\n设置 ArchiverPath 指向的程序无法运行：") + configuredPath;
    }
    return detail;
}

// File picker filters, as "shown name (patterns)".
inline QString ApkFilter() {
    return QStringLiteral("APK文件(APK) (*.apk)");
}
inline QString SoFilter() {
    return QStringLiteral("库文件(SO) (*.so)");
}
inline QString ZipRomFilter() {
    return QStringLiteral("ROM包文件(ZIP) (*.zip)");
}
inline QString RomRomFilter() {
    return QStringLiteral("ROM包文件(ROM) (*.rom)");
}
inline QString AllFilesFilter() {
    return QStringLiteral("所有文件 (*)");
}

}  // namespace tolvin::wizard_texts
