#include "services/progress_texts.h"

namespace tolvin::texts {

namespace {
std::string Join(std::string_view head, std::string_view middle, std::string_view tail) {
    std::string line;
    line.reserve(head.size() + middle.size() + tail.size());
    line.append(head).append(middle).append(tail);
    return line;
}
}  // namespace

std::string WorkFolderUnusable(std::string_view path) {
    return Join("文件夹", path, "是一个链接或者不是文件夹，为了不误删其中的文件，处理已停止。");
}
std::string WorkFolderNotMade(std::string_view path) {
    return Join("无法创建文件夹", path, "，处理已停止。");
}
std::string PackageNameTaken(std::string_view fileName) {
    return Join("文件", fileName, "与前面选择的另一个文件同名，已跳过。");
}
std::string RomNotRegularFile(std::string_view romFileName) {
    return Join("ROM包", romFileName, "不是一个普通文件（文件夹、管道或设备），已跳过。");
}
std::string RomSavedAs(std::string_view romFileName, std::string_view outputName) {
    return Join("ROM包", romFileName, "处理成功，因为同名，新包保存为") + std::string(outputName) +
           "。";
}
std::string JobSummary(int romsSucceeded, int romsFailed, int stepsFailed,
                       std::string_view outputFolder) {
    return "ROM包处理成功" + std::to_string(romsSucceeded) + "个，失败" +
           std::to_string(romsFailed) + "个；失败的步骤" + std::to_string(stepsFailed) +
           "个。新ROM包的文件夹：" + std::string(outputFolder);
}
std::string PackageCopied(std::string_view fileName) {
    return Join("复制文件", fileName, "完成。");
}
std::string PackageCopyFailed(std::string_view fileName) {
    return Join("复制文件", fileName, "失败。");
}
std::string RomRejected(std::string_view romFileName) {
    return Join("ROM包", romFileName, "不是一个被支持的ROM格式或者文件已损坏。");
}
std::string RomSucceeded(std::string_view romFileName) {
    return Join("ROM包", romFileName, "处理成功。");
}
std::string RomFailed(std::string_view romFileName) {
    return Join("ROM包", romFileName, "处理失败。");
}
std::string RomCopyFailed(std::string_view romFileName) {
    return Join("复制ROM包", romFileName, "到NewRom文件夹失败。");
}
std::string RomIsItsOwnOutput(std::string_view romFileName) {
    return Join("ROM包", romFileName, "就是NewRom文件夹中的输出文件，新包不能覆盖它，已跳过。");
}
std::string RemovalsStarting(std::string_view romFileName) {
    return Join("清理", romFileName, " 中的预装软件。");
}
std::string EntryRemoved(std::string_view entry) {
    return Join("清除", entry, " 成功。");
}
std::string EntryNotRemoved(std::string_view entry, long exitCode) {
    return Join("清除", entry, "失败，错误码：") + std::to_string(exitCode);
}
std::string EntryRefused(std::string_view entry, int refusal) {
    const char* reason = "ROM包中没有这个文件，也没有这个应用程序文件夹";
    switch (refusal) {
        case 1:
            reason = "没有给出名称";
            break;
        case 2:
            reason = "这会清空整个ROM包";
            break;
        case 3:
            reason = "这是存放多个应用程序的文件夹，不能整个删除";
            break;
        default:
            break;
    }
    return EntryNotRemoved(entry, -1) + "（" + reason + "）";
}
std::string RomChanged(std::string_view romFileName) {
    return Join("ROM包", romFileName, "在检查之后被改变了，没有处理。");
}
std::string ArchiverNotStarted(std::string_view program) {
    return Join("无法启动压缩程序", program, "。");
}

}  // namespace tolvin::texts
