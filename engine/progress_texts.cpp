/*
 * Builds the finished Chinese lines a user reads during a job, each from fixed text around a file,
 * entry or program name. The lines are put together by Join, which copies its parts into a new
 * string, so no result depends on the caller's text staying alive.
 */
#include "engine/progress_texts.h"

namespace tolvin::texts {

namespace {
std::string Join(std::string_view head, std::string_view middle, std::string_view tail) {
    std::string line;
    // The exact total is reserved, so the three appends need no further allocation.
    line.reserve(head.size() + middle.size() + tail.size());
    line.append(head).append(middle).append(tail);
    return line;
}
}  // namespace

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
    // The code follows the colon in decimal, so exit code 2 ends the line with "错误码：2".
    return Join("清除", entry, "失败，错误码：") + std::to_string(exitCode);
}
std::string ArchiverNotStarted(std::string_view program) {
    return Join("无法启动压缩程序", program, "。");
}

}  // namespace tolvin::texts
