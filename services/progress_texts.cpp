#include "services/progress_texts.h"

namespace tolvin::texts {

namespace {
std::string Join(std::string_view head, std::string_view middle, std::string_view tail) {
    std::string line;
    line.reserve(head.size() + middle.size() + tail.size());
    line.append(head).append(middle).append(tail);
    return line;
}
// Names in a line: all of a few, the first ones of many.
std::string NameList(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 3;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
        if (i > 0) text += "、";
        text += names[i];
    }
    if (names.size() > kShown) text += "等" + std::to_string(names.size()) + "个";
    return text;
}

std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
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

std::string ListEntryAbsent(std::string_view entry, std::string_view romFileName) {
    return Join("ROM包", romFileName, "中没有") + std::string(entry) + "，不需要清除。";
}
std::string LibrariesStaged(std::string_view packageName, std::string_view abi,
                            const std::vector<std::string>& libraries) {
    return Join("从", packageName, "中取出") + std::string(abi) + "的库文件放入system/lib：" +
           NameList(libraries) + "。";
}
std::string LibrariesUnsuitable(std::string_view packageName,
                                const std::vector<std::string>& abis) {
    return Join("", packageName, "中的库文件（") + Joined(abis, "、") +
           "）都不适合这个ROM，没有放入system/lib。";
}
std::string LibraryNameTaken(std::string_view library, std::string_view packageName) {
    return Join("system/lib中已有同名的", library, "，没有放入") + std::string(packageName) +
           "中的这个库文件。";
}
std::string LibrariesNotExtracted(std::string_view packageName, long exitCode) {
    std::string line = Join("从", packageName, "中取出库文件失败");
    return exitCode != 0 ? line + "，错误码：" + std::to_string(exitCode) : line + "。";
}

std::string OutputCheck(std::string_view outputName, const OutputCheckResult& check) {
    std::vector<std::string> holds;
    std::vector<std::string> problems;
    if (!check.Listed) {
        problems.push_back("无法列出新包的内容，没有检查");
    } else {
        if (check.HasUpdateBinary) {
            holds.push_back("有update-binary");
        } else {
            problems.push_back("缺少" + std::string(kUpdateBinaryEntry) + "，recovery无法刷入");
        }
        if (check.StagedCount > 0 && check.StagedMissing.empty()) {
            holds.push_back("添加的" + std::to_string(check.StagedCount) + "个文件都在且大小相符");
        } else if (!check.StagedMissing.empty()) {
            problems.push_back("添加的文件不在包中或大小不符：" + NameList(check.StagedMissing));
        }
        if (check.RemovedCount > 0 && check.RemovedPresent.empty()) {
            holds.push_back("清除的" + std::to_string(check.RemovedCount) + "项都已不在包中");
        } else if (!check.RemovedPresent.empty()) {
            problems.push_back("清除的条目仍在包中：" + NameList(check.RemovedPresent));
        }
        if (check.UnsupportedMethods.empty()) {
            holds.push_back("压缩方式都是Store或Deflate");
        } else {
            std::vector<std::string> entries;
            for (const auto& [entry, method] : check.UnsupportedMethods) {
                entries.push_back(entry + "（" + (method.empty() ? "加密" : method) + "）");
            }
            problems.push_back("有recovery读不了的压缩方式或加密：" + NameList(entries));
        }
        if (check.OversizedEntries.empty() && !check.PackageOversized) {
            holds.push_back("条目和包都小于4GB");
        } else {
            if (!check.OversizedEntries.empty()) {
                problems.push_back("有超过4GB的条目（recovery不支持zip64）：" +
                                   NameList(check.OversizedEntries));
            }
            if (check.PackageOversized) problems.push_back("新包超过4GB（recovery不支持zip64）");
        }
    }
    if (check.SignatureInvalidated) {
        problems.push_back(
            "原包带有整包签名，改动后签名已失效：刷入前请重新签名，或在recovery中关闭签名校验");
    } else if (check.SourceSigned) {
        holds.push_back("原包的整包签名仍然有效");
    }
    std::string line = Join("检查新ROM包", outputName, "：");
    if (!holds.empty()) line += Joined(holds, "，") + "。";
    if (!problems.empty()) line += "警告：" + Joined(problems, "；") + "。";
    return line;
}

}  // namespace tolvin::texts
