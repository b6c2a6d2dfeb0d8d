/*
 * Composes the Chinese lines that tell a user how a job on ROM packages went. Simple lines set
 * names between fixed words; the longer ones choose their wording from the layout, format, step or
 * failure they are given. Nothing is kept between calls, and each result is a string of its own,
 * independent of the views passed in. The private helpers return fragments without a closing full
 * stop, which the public functions finish, so a fragment can be reused in the middle of a line.
 */
#include "services/progress_texts.h"

#include "engine/image/partition_bound.h"
#include "engine/os/run_log.h"

namespace tolvin::texts {

namespace {
// Reserves the summed length first, so the three appends need no further allocation. Lines with
// more than three pieces add the rest to the result with +.
std::string Join(std::string_view head, std::string_view middle, std::string_view tail) {
    std::string line;
    line.reserve(head.size() + middle.size() + tail.size());
    line.append(head).append(middle).append(tail);
    return line;
}
// Names in a line: all of a few, the first ones of many.
std::string NameList(const std::vector<std::string>& names) {
    // Four names or more are cut to three, followed by the number of all of them and not of those
    // left out: five names give "a、b、c等5个".
    constexpr std::size_t kShown = 3;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
        if (i > 0) text += "、";
        text += names[i];
    }
    if (names.size() > kShown) text += "等" + std::to_string(names.size()) + "个";
    return text;
}

// The separator goes in once the text holds something, so there is none at the front or the end of
// a list of non-empty parts. Unlike NameList it shortens nothing.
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
// The ROM's own name comes first and the name the package was saved under second. Both are string
// views, so swapped arguments would compile and give a wrong line.
std::string RomSavedAs(std::string_view romFileName, std::string_view outputName) {
    return Join("ROM包", romFileName, "处理成功，因为同名，新包保存为") + std::string(outputName) +
           "。";
}
// Takes three plain ints, so their order matters: 2, 1, 3 reads as two ROMs done, one failed and
// three failed steps. Failed steps are counted apart from failed ROMs.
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
std::string RomWithoutManifest(std::string_view romFileName) {
    return Join("ROM包", romFileName, "中没有META-INF/MANIFEST.MF，不是一个被支持的ROM包。");
}
std::string RomUnreadable(std::string_view romFileName, std::string_view reason) {
    return Join("无法读取ROM包", romFileName, "：") + std::string(reason) + "。";
}
// The bracket opened in the tail is closed after the reason, so the two pieces have to be changed
// together.
std::string RomDamaged(std::string_view romFileName, std::string_view reason) {
    return Join("ROM包", romFileName, "已损坏（7-Zip：") + std::string(reason) + "）。";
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
// Ends without a full stop because EntryRefused takes this line and puts its reason in brackets
// behind it.
std::string EntryNotRemoved(std::string_view entry, long exitCode) {
    return Join("清除", entry, "失败，错误码：") + std::to_string(exitCode);
}
std::string EntryRefused(std::string_view entry, RemovalRefusal refusal) {
    // The starting text is the one for NotInRom. None and any value the switch does not name keep
    // it as well, so the line has a reason in every case.
    const char* reason = "ROM包中没有这个文件，也没有这个应用程序文件夹";
    switch (refusal) {
        case RemovalRefusal::EmptyName:
            reason = "没有给出名称";
            break;
        case RemovalRefusal::WholePackage:
            reason = "这会清空整个ROM包";
            break;
        case RemovalRefusal::AboveApplications:
            reason = "这是存放多个应用程序的文件夹，不能整个删除";
            break;
        case RemovalRefusal::NotInRom:
        case RemovalRefusal::None:
            break;
    }
    // This function is given no exit code, so -1 fills the place where EntryNotRemoved prints one.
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
    // NameList limits the line to three library names and the total, so a package with many
    // libraries does not flood the log.
    return Join("从", packageName, "中取出") + std::string(abi) + "的库文件放入system/lib：" +
           NameList(libraries) + "。";
}
std::string LibrariesUnsuitable(std::string_view packageName,
                                const std::vector<std::string>& abis) {
    // The head is empty because the sentence begins with the package name. The ABIs go through
    // Joined, so all of them are named, however many there are.
    return Join("", packageName, "中的库文件（") + Joined(abis, "、") +
           "）都不适合这个ROM，没有放入system/lib。";
}
std::string LibraryNameTaken(std::string_view library, std::string_view packageName) {
    return Join("system/lib中已有同名的", library, "，没有放入") + std::string(packageName) +
           "中的这个库文件。";
}
std::string OutputNameInUse(std::string_view romFileName, std::string_view heldName,
                            std::string_view outputName) {
    // Two joined halves make one sentence: the name held by the other process, then the ROM, then
    // the name its package will get instead. All three are string views and must be passed in that
    // order.
    return Join("NewRom中的", heldName, "正由另一个运行中的Tolvin写入，ROM包") +
           Join(romFileName, "的新包将保存为", outputName) + "。";
}
std::string LibraryKeptFromRom(std::string_view romLibrary, std::string_view packageName) {
    // Without a package name the general word for an application takes its place, so the sentence
    // still has a source to point to.
    const std::string from =
        packageName.empty() ? std::string("应用程序") : std::string(packageName);
    return Join("ROM中已有", romLibrary, "，保留ROM自带的库文件，没有换成") + from +
           "中的同名文件。";
}
std::string LibrariesNotExtracted(std::string_view packageName, long exitCode) {
    std::string line = Join("从", packageName, "中取出库文件失败");
    // Code 0 means there is no code to report, and the line just ends. With code 2 it closes with
    // "，错误码：2" and no full stop.
    return exitCode != 0 ? line + "，错误码：" + std::to_string(exitCode) : line + "。";
}

// Sorts the findings into what holds and what is wrong, then writes the good ones first and the
// others after a warning word. A list that stayed empty leaves its part of the line out, so a
// result without problems carries no warning.
std::string OutputCheck(std::string_view outputName, const OutputCheckResult& check) {
    std::vector<std::string> holds;
    std::vector<std::string> problems;
    // Without a listing the content checks have nothing to go on, so they are skipped and the
    // failure itself becomes the problem.
    if (!check.Listed) {
        problems.push_back("无法列出新包的内容，没有检查");
    } else {
        if (check.HasUpdateBinary) {
            holds.push_back("有update-binary");
        } else {
            problems.push_back("缺少" + std::string(kUpdateBinaryEntry) + "，recovery无法刷入");
        }
        // Three files added and none missing count as holding. One missing moves the finding to
        // the problems, by name. If nothing was added and nothing is missing, neither list gets an
        // entry.
        if (check.StagedCount > 0 && check.StagedMissing.empty()) {
            holds.push_back("添加的" + std::to_string(check.StagedCount) + "个文件都在且大小相符");
        } else if (!check.StagedMissing.empty()) {
            problems.push_back("添加的文件不在包中或大小不符：" + NameList(check.StagedMissing));
        }
        // Works like the check of added files, but here an entry still present is the problem.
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
                // An empty method stands for an encrypted entry, and the word for that is shown in
                // its place.
                entries.push_back(entry + "（" + (method.empty() ? "加密" : method) + "）");
            }
            problems.push_back("有recovery读不了的压缩方式或加密：" + NameList(entries));
        }
        if (check.OversizedEntries.empty() && !check.PackageOversized) {
            holds.push_back("条目和包都小于4GB");
        } else {
            // Tested separately because both can be true, which gives two problems. A package can
            // also pass the limit through many entries that each stay below it.
            if (!check.OversizedEntries.empty()) {
                problems.push_back("有超过4GB的条目（recovery不支持zip64）：" +
                                   NameList(check.OversizedEntries));
            }
            if (check.PackageOversized) problems.push_back("新包超过4GB（recovery不支持zip64）");
        }
    }
    // Stands outside the listing branch, so it is reported even when the content could not be
    // listed. The broken signature is tested first: a signed source whose signature was lost must
    // not be reported as still valid. An unsigned source adds nothing.
    if (check.SignatureInvalidated) {
        problems.push_back(
            "原包带有整包签名，改动后签名已失效：刷入前请重新签名，或在recovery中关闭签名校验");
    } else if (check.SourceSigned) {
        holds.push_back("原包的整包签名仍然有效");
    }
    std::string line = Join("检查新ROM包", outputName, "：");
    if (!holds.empty()) line += Joined(holds, "，") + "。";
    // Several problem texts contain a comma themselves, so a semicolon keeps one problem apart
    // from the next.
    if (!problems.empty()) line += "警告：" + Joined(problems, "；") + "。";
    return line;
}

}  // namespace tolvin::texts

namespace tolvin::texts {

namespace {

using block::BlockFailure;
using block::BlockStep;
using block::ImageFormat;
using block::RomLayout;

// Up to C++23 a std::string has no + for a string_view, so the text is copied into a string first.
std::string Str(std::string_view text) {
    return std::string(text);
}

// Empty text gives an empty string and not a pair of empty brackets, so callers can append the
// result without a test.
std::string InBrackets(std::string_view text) {
    return text.empty() ? std::string() : "（" + Str(text) + "）";
}

// What the package is, as the start of a line.
std::string WhatTheRomIs(std::string_view rom, RomLayout layout, ImageFormat format,
                         std::string_view files) {
    const std::string head = "ROM包" + Str(rom);
    // Cases that know their wording return at once. Whatever breaks out, including a layout or
    // format not named here, reaches the last line, which calls the format unrecognised.
    switch (layout) {
        case RomLayout::Payload:
            return head + "是A/B格式的ROM包" + InBrackets(files) + "，分区以payload.bin的形式打包";
        case RomLayout::TransferList: {
            const std::string line = head + "是块格式的ROM包" + InBrackets(files);
            // An unknown format adds nothing, since the line should not claim what was not found
            // out. Formats other than ext4 and EROFS, such as sparse, get the general remark that
            // the partition is not ext4.
            if (format == ImageFormat::Ext4) return line + "，system分区是ext4文件系统";
            if (format == ImageFormat::Erofs) return line + "，system分区是只读的EROFS文件系统";
            if (format == ImageFormat::Unknown) return line;
            return line + "，system分区不是ext4文件系统";
        }
        case RomLayout::PartitionImage:
            switch (format) {
                case ImageFormat::Ext4:
                    return head + "带有ext4格式的system分区镜像" + InBrackets(files);
                case ImageFormat::Erofs:
                    return head + "带有只读的EROFS格式的system分区镜像" + InBrackets(files);
                case ImageFormat::Sparse:
                    return head + "带有Android稀疏格式（sparse）的system分区镜像" +
                           InBrackets(files);
                case ImageFormat::Super:
                    return head + "带有动态分区的super镜像" + InBrackets(files);
                case ImageFormat::Unknown:
                    return head + "带有无法识别格式的分区镜像" + InBrackets(files);
            }
            break;
        case RomLayout::FileBased:
        case RomLayout::Unknown:
            break;
    }
    return head + "的格式无法识别" + InBrackets(files);
}

std::string AppsRead(int apps) {
    // A negative number means the apps were not read and leaves the clause out. Zero is a real
    // count and is shown.
    return apps >= 0 ? "，其中有" + std::to_string(apps) + "个预装应用" : std::string();
}

// What subject means depends on the step: the source for Extract, a partition for Unpack, the item
// itself for Remove and Add, the output for WritePackage. Only Extract uses detail, while Unshare
// and Check use neither. The phrase stays open because the callers add whether it succeeded or
// failed.
std::string StepText(BlockStep step, std::string_view subject, std::string_view detail) {
    switch (step) {
        case BlockStep::Extract:
            return "从" + Str(subject) + "中取出" + Str(detail);
        case BlockStep::ReadList:
            return "读取" + Str(subject) + "分区的传输列表";
        case BlockStep::Unpack:
            return "解开" + Str(subject) + "分区镜像";
        case BlockStep::OpenFileSystem:
            return "打开" + Str(subject) + "分区的文件系统";
        case BlockStep::ListApps:
            return "读取" + Str(subject) + "分区中的应用";
        case BlockStep::Unshare:
            return "分开镜像中共享的数据块";
        case BlockStep::Remove:
            return "从镜像中清除" + Str(subject);
        case BlockStep::Add:
            return "把" + Str(subject) + "加入镜像";
        case BlockStep::Check:
            return "用e2fsck检查修改后的镜像";
        case BlockStep::WriteBack:
            return "把" + Str(subject) + "分区镜像写回传输列表和数据文件";
        case BlockStep::UpdateOpList:
            return "在dynamic_partitions_op_list中更新" + Str(subject) + "分区的大小";
        case BlockStep::WritePackage:
            return "写入新ROM包" + Str(subject);
    }
    return Str(subject);
}

// Sizes as a person reads them: KiB below a MiB, MiB with one decimal above.
std::string SizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // Adding 1023 rounds KiB up, so 700 bytes show as 1 KiB and not as 0.
    if (bytes < kMiB) return std::to_string((bytes + 1023) / 1024) + " KiB";
    // Counts in tenths of a MiB with integers, and half a MiB added to the scaled value rounds to
    // the nearest tenth: 2621440 bytes give 25, shown as "2.5 MiB".
    const std::uint64_t tenths = (bytes * 10 + kMiB / 2) / kMiB;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

// Gives the cause without a full stop, as ImageStepFailed may still add the archiver's words and
// then closes the line. The detail appears only in the cases that have a place for it, and the
// exit code only for ArchiverFailed.
std::string Reason(BlockFailure problem, std::string_view detail, long exitCode) {
    switch (problem) {
        case BlockFailure::None:
            return {};
        case BlockFailure::MissingFiles:
            return "ROM包中缺少传输列表或数据文件";
        case BlockFailure::BadTransferList:
            return "传输列表无法识别" + InBrackets(detail);
        case BlockFailure::Incremental:
            return "这是增量更新包，要用手机上原有的分区才能安装，Tolvin不能修改它" +
                   InBrackets(detail);
        case BlockFailure::NotExt4:
            return "分区不是ext4文件系统" + InBrackets(detail);
        case BlockFailure::DataShort:
            return "数据文件不完整";
        case BlockFailure::DataDamaged:
            return "数据已损坏";
        case BlockFailure::NoRoomToUnshare:
            return "镜像中剩余空间不足";
        case BlockFailure::NoRoom:
            return "镜像中剩余空间不足" + InBrackets(detail);
        case BlockFailure::NotFound:
            return "镜像中没有它";
        case BlockFailure::ThroughLink:
            return "镜像中的" + Str(detail) + "是一个链接，Tolvin不会顺着链接修改别处的文件";
        case BlockFailure::KeptRomLibrary:
            return "镜像中已有同名的库文件，保留了镜像自带的";
        case BlockFailure::BadName:
            return "它不是app或priv-app中的应用";
        case BlockFailure::SourceUnreadable:
            return "无法读取文件";
        case BlockFailure::FileSystemError:
            return "文件系统出错" + InBrackets(detail);
        case BlockFailure::CheckFailed:
            return "e2fsck发现了错误" + InBrackets(detail);
        case BlockFailure::ImageTooLarge:
            return "镜像超出了分区的大小";
        case BlockFailure::OutOfBounds:
            // Shifting by 30 bits turns bytes into whole GiB and drops any fraction; 8589934592
            // would read as 8. Taking the limit from the constant keeps the message right when the
            // limit changes.
            return "要写入的数据块超出了分区的大小、传输列表声明的块数或Tolvin处理的上限（" +
                   std::to_string(block::kMaxImageBytes >> 30) + " GiB），ROM包可能已损坏";
        case BlockFailure::DiskFull:
            return "工作文件夹所在的磁盘空间不足，请腾出空间后再试";
        case BlockFailure::Io:
            return "读写文件出错" + InBrackets(detail);
        case BlockFailure::ToolMissing:
            return "无法启动所需的工具" + InBrackets(detail);
        case BlockFailure::ArchiverFailed:
            return "压缩程序的错误码：" + std::to_string(exitCode);
        case BlockFailure::BadFileContexts:
            // The rule is quoted from a file inside the image, so it goes through
            // EscapeControlBytes before it enters the line.
            return "无法确定SELinux标签：镜像的plat_file_contexts中的规则“" +
                   EscapeControlBytes(detail) + "”不是有效的正则表达式，或者匹配时超出了限制";
        case BlockFailure::Stopped:
            return "已中止";
    }
    return {};
}

}  // namespace

std::string BlockRomFound(std::string_view romFileName, RomLayout layout, ImageFormat format,
                          std::string_view files, int apps) {
    // The description and the app count end without punctuation, so the colon here can lead into
    // what happens next.
    return WhatTheRomIs(romFileName, layout, format, files) + AppsRead(apps) +
           "：Tolvin会解开其中的system分区镜像，在镜像里预装和清理应用，检查后写回新的ROM包。";
}

std::string BlockRomUnsupported(std::string_view romFileName, RomLayout layout, ImageFormat format,
                                std::string_view files, int apps) {
    return WhatTheRomIs(romFileName, layout, format, files) + AppsRead(apps) + "：Tolvin" +
           (apps >= 0 ? "可以列出这些应用，但" : "") +
           "不支持在这种ROM包里预装或清理应用，不会生成新包。";
}

// An empty optional means the step gets no line of its own: the three steps that only read are
// passed over in silence. A step added to the enum later falls to the default and is reported as
// completed.
std::optional<std::string> ImageStepDone(BlockStep step, std::string_view subject,
                                         std::string_view detail) {
    switch (step) {
        case BlockStep::ReadList:
        case BlockStep::OpenFileSystem:
        case BlockStep::ListApps:
            return std::nullopt;
        case BlockStep::Remove:
            return StepText(step, subject, detail) + "成功。";
        case BlockStep::Check:
            return "用e2fsck检查修改后的镜像，没有发现错误。";
        default:
            return StepText(step, subject, detail) + "完成。";
    }
}

std::string RoomShort(std::uint64_t needBytes, std::uint64_t freeBytes) {
    // A fragment without a full stop, in sizes rounded by SizeText, so two close amounts can read
    // the same.
    return "需要约" + SizeText(needBytes) + "，只剩" + SizeText(freeBytes);
}

std::string ImageStepFailed(BlockStep step, BlockFailure problem, std::string_view subject,
                            std::string_view detail, long exitCode,
                            std::string_view archiverWords) {
    // The archiver's steps name their files in the step itself.
    const bool archiverStep = step == BlockStep::Extract || step == BlockStep::WritePackage;
    // Extract of system.img from rom.zip that fails with code 2 reads
    // "从rom.zip中取出system.img失败：压缩程序的错误码：2", then the archiver's words in brackets and the full
    // stop. Passing an empty detail for the archiver's steps keeps Reason from naming a file
    // again. The words are added for ArchiverFailed alone, as other problems have a cause of their
    // own.
    return StepText(step, subject, detail) + "失败：" +
           Reason(problem, archiverStep ? std::string_view() : detail, exitCode) +
           (problem == BlockFailure::ArchiverFailed ? ArchiverSays(archiverWords) : std::string()) +
           "。";
}

// The result goes directly before a full stop, so it is a closed bracket or nothing. When the disk
// is full, the fixed text replaces the archiver's words altogether.
std::string ArchiverSays(std::string_view words) {
    if (words.empty()) return {};
    // A cause a user can do something about, in words of ours.
    if (ArchiverFoundDiskFull(words)) return "（磁盘空间不足）";
    return "（7-Zip：" + std::string(words) + "）";
}

bool ArchiverFoundDiskFull(std::string_view words) {
    // One match is enough: the errno number, which is ENOSPC on Linux, or the system's message for
    // it. The search is case-sensitive and looks anywhere in the words.
    return words.find("errno=28") != std::string_view::npos ||
           words.find("No space left on device") != std::string_view::npos;
}

std::string ImageEntryAbsent(std::string_view entry) {
    return "镜像中没有" + Str(entry) + "，无需清除。";
}

// Verified boot compares a partition with the hashes vbmeta vouches for, and any change to system
// breaks that match. The warning therefore belongs to a modified image, even when each step on it
// succeeded.
std::string VerifiedBootWarning(std::string_view romFileName) {
    return "注意：ROM包" + Str(romFileName) +
           "的system分区已被修改。除非设备的vbmeta关闭了验证（verified boot），"
           "修改过的分区通不过启动验证，设备可能无法开机。";
}

// Names the single file put into priv-app, so several such apps need a line each.
std::string PrivAppWarning(std::string_view fileName) {
    return "注意：" + Str(fileName) +
           "装入了priv-app。Android 9及以上版本需要在privapp-permissions文件中为它列出"
           "特权权限，否则设备可能无法开机。";
}

}  // namespace tolvin::texts
