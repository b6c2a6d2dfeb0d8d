// The lines of packages that carry their system partition as an image.
#include "engine/image/partition_bound.h"
#include "engine/os/run_log.h"
#include "services/event_lines.h"
#include "services/line_parts.h"

namespace tolvin::lines {
namespace {

using block::BlockFailure;
using block::BlockStep;
using block::ImageFormat;
using block::RomLayout;
using K = JobEventKind;
using L = LineLook;
using Line = std::optional<Said>;

// What the package is, as the start of a line: %1 the package, %2 its partition files.
constexpr Sentence kPayload{"ROM包%1是A/B格式的ROM包%2，分区以payload.bin的形式打包",
                            "The ROM package %1 is an A/B package%2 whose partitions are packed "
                            "in payload.bin"};
// The name of the ROM package fills %1 and its bracketed detail %2 in each sentence RomKind can
// return. A new one has to keep these two places in the same roles, in both the Chinese and the
// English text.
constexpr Sentence kTransferList{"ROM包%1是块格式的ROM包%2",
                                 "The ROM package %1 is a block-based package%2"};
// The kListed clauses are joined straight onto kTransferList or kPayload, so each text brings its
// own joint: a comma in Chinese, a leading space in English. Without it the two parts would run
// together.
constexpr Sentence kListedExt4{"，system分区是ext4文件系统", " with an ext4 system partition"};
constexpr Sentence kListedErofs{"，system分区是只读的EROFS文件系统",
                                " with a read-only EROFS system partition"};
constexpr Sentence kListedOther{"，system分区不是ext4文件系统",
                                " whose system partition is not ext4"};
// The kImage sentences name the format themselves, so WhatTheRomIs adds no kListed clause after
// them.
constexpr Sentence kImageExt4{"ROM包%1带有ext4格式的system分区镜像%2",
                              "The ROM package %1 carries an ext4 system partition image%2"};
constexpr Sentence kImageErofs{
    "ROM包%1带有只读的EROFS格式的system分区镜像%2",
    "The ROM package %1 carries a read-only EROFS system partition image%2"};
constexpr Sentence kImageSparse{
    "ROM包%1带有Android稀疏格式（sparse）的system分区镜像%2",
    "The ROM package %1 carries an Android sparse system partition image%2"};
constexpr Sentence kImageSuper{"ROM包%1带有动态分区的super镜像%2",
                               "The ROM package %1 carries a super image of dynamic partitions%2"};
constexpr Sentence kImageUnknown{"ROM包%1带有无法识别格式的分区镜像%2",
                                 "The ROM package %1 carries a partition image of a format not "
                                 "known%2"};
constexpr Sentence kLayoutUnknown{"ROM包%1的格式无法识别%2",
                                  "The format of the ROM package %1 is not known%2"};
// The English text picks its noun by the value of %1, so 1 gives "1 pre-installed application" and
// 12 gives "12 pre-installed applications". The Chinese text needs no such choice.
constexpr Sentence kAppsRead{"，其中有%1个预装应用",
                             ", with %1 pre-installed %{1|application|applications}"};
// The tails end the sentence begun by WhatTheRomIs, which is why they start with a colon and close
// with a full stop. Nothing may be joined on after them.
constexpr Sentence kFoundTail{
    "：Tolvin会解开其中的system分区镜像，在镜像里预装和清理应用，检查后写回新的ROM包。",
    ": Tolvin unpacks its system partition image, adds and removes applications in it, checks "
    "it and writes a new ROM package."};
// The two "Listed" tails speak of "these applications", which only makes sense after the kAppsRead
// clause. BlockRomUnsupported picks them under the same condition that adds that clause, an Apps
// of 0 or more.
constexpr Sentence kUnsupportedListedTail{
    "：Tolvin可以列出这些应用，但不支持在这种ROM包里预装或清理应用，不会生成新包。",
    ": Tolvin can list these applications but cannot add or remove applications in such a "
    "package; no new package is written."};
// A payload's tails: why it is never rebuilt.
constexpr Sentence kPayloadListedTail{
    "：Tolvin可以列出这些应用，但这种ROM包的签名由设备的recovery校验，Tolvin不能在其中预装或清理"
    "应用，不会生成新包。",
    ": Tolvin can list these applications, but its signature is checked by the device's "
    "recovery, so Tolvin cannot add or remove applications in it; no new package is written."};
constexpr Sentence kPayloadTail{
    "：这种ROM包的签名由设备的recovery校验，Tolvin不能在其中预装或清理应用，不会生成新包。",
    ": its signature is checked by the device's recovery, so Tolvin cannot add or remove "
    "applications in it; no new package is written."};
constexpr Sentence kUnsupportedTail{
    "：Tolvin不支持在这种ROM包里预装或清理应用，不会生成新包。",
    ": Tolvin cannot add or remove applications in such a package; no new package is written."};

// The steps: %1 what the step is about, %2 its detail.
constexpr Sentence kExtract{"从%1中取出%2", "Taking %2 out of %1"};
constexpr Sentence kReadList{"读取%1分区的传输列表",
                             "Reading the transfer list of the %1 partition"};
constexpr Sentence kUnpack{"解开%1分区镜像", "Unpacking the %1 partition image"};
constexpr Sentence kOpenFileSystem{"打开%1分区的文件系统",
                                   "Opening the file system of the %1 partition"};
constexpr Sentence kListApps{"读取%1分区中的应用", "Reading the applications in the %1 partition"};
constexpr Sentence kUnshare{"分开镜像中共享的数据块", "Separating the image's shared data blocks"};
constexpr Sentence kRemove{"从镜像中清除%1", "Removing %1 from the image"};
constexpr Sentence kGrow{"扩大镜像%1的文件系统", "Growing the file system of the image %1"};
constexpr Sentence kAdd{"把%1加入镜像", "Adding %1 to the image"};
constexpr Sentence kCheck{"用e2fsck检查修改后的镜像", "Checking the changed image with e2fsck"};
constexpr Sentence kWriteBack{
    "把%1分区镜像写回传输列表和数据文件",
    "Writing the %1 partition image back to the transfer list and data file"};
constexpr Sentence kTakeOutTree{
    "取出EROFS镜像的文件树，连同每个文件的所有者、权限、时间、SELinux标签和能力",
    "Taking out the EROFS image's file tree with every file's owner, mode, times, SELinux label "
    "and capabilities"};
constexpr Sentence kMakeFileSystem{"用mkfs.erofs按原镜像的设置写出新的EROFS镜像",
                                   "Writing the new EROFS image with mkfs.erofs, with the source "
                                   "image's settings"};
constexpr Sentence kCheckTree{
    "用fsck.erofs检查新的EROFS镜像，并逐个核对文件的内容和属性",
    "Checking the new EROFS image with fsck.erofs and comparing every file's bytes and metadata "
    "with the plan"};
constexpr Sentence kTakeOutPartition{"从super镜像中取出%1分区",
                                     "Taking the %1 partition out of the super image"};
constexpr Sentence kWriteSuper{
    "把%1分区写回super镜像，按原镜像的分组上限、对齐和元数据写出并读回核对",
    "Writing the %1 partition back into the super image, with the source's group limits, "
    "alignment and metadata, and reading it back"};
constexpr Sentence kWriteSparse{
    "把%1分区镜像写回Android稀疏格式（sparse）并重新展开核对",
    "Writing the %1 partition image back as an Android sparse image and expanding it again to "
    "check it"};
constexpr Sentence kHashTree{"重新计算%1分区的dm-verity哈希树",
                             "Rebuilding the dm-verity hash tree of the %1 partition"};
constexpr Sentence kUpdateOpList{"在dynamic_partitions_op_list中更新%1分区的大小",
                                 "Updating the size of the %1 partition in "
                                 "dynamic_partitions_op_list"};
constexpr Sentence kWritePackage{"写入新ROM包%1", "Writing the new ROM package %1"};
// Stands in for a step that StepSentence has no case for: the line then shows just the subject of
// the event.
constexpr Sentence kAbout{"%1", "%1"};

// %1 is a whole step sentence, nested by ImageStepDone. kStepDone and kStepSucceeded differ in
// Chinese only; in English both end in ": done.".
constexpr Sentence kStepDone{"%1完成。", "%1: done."};
constexpr Sentence kStepSucceeded{"%1成功。", "%1: done."};
constexpr Sentence kCheckPassed{"用e2fsck检查修改后的镜像，没有发现错误。",
                                "Checked the changed image with e2fsck: no errors found."};
// %1 is the step, %2 the reason and %3 what the archiver said. The full stop comes from here, so
// neither the reasons nor the step sentences carry one.
constexpr Sentence kStepFailed{"%1失败：%2%3。", "%1 failed: %2%3."};
// These two go inside the brackets of kNoRoom, so they are fragments without a capital or a full
// stop.
constexpr Sentence kRoomShort{"需要约%1，只剩%2", "about %1 needed, %2 free"};
constexpr Sentence kRoomShortOfLimit{
    "需要约%1，只剩%2；分区只允许镜像扩大到%3，还差约%4",
    "about %1 needed, %2 free; the partition lets the image grow to %3 only, about %4 short"};

// Why a step failed; %1 is the detail, in brackets where the sentence ends on it.
constexpr Sentence kMissingFiles{"ROM包中缺少传输列表或数据文件",
                                 "the ROM package lacks the transfer list or the data file"};
constexpr Sentence kBadTransferList{"传输列表无法识别%1", "the transfer list cannot be read%1"};
constexpr Sentence kIncremental{
    "这是增量更新包，要用手机上原有的分区才能安装，Tolvin不能修改它%1",
    "this is an incremental update that needs the phone's present partitions to install; "
    "Tolvin cannot change it%1"};
constexpr Sentence kNotExt4{"分区不是ext4文件系统%1", "the partition is not an ext4 file system%1"};
constexpr Sentence kDataShort{"数据文件不完整", "the data file is incomplete"};
constexpr Sentence kDataDamaged{"数据已损坏", "the data is damaged"};
constexpr Sentence kNoRoom{"镜像中剩余空间不足%1", "the image has too little free space%1"};
constexpr Sentence kNotFound{"镜像中没有它", "the image does not hold it"};
constexpr Sentence kThroughLink{
    "镜像中的%1是一个链接，Tolvin不会顺着链接修改别处的文件",
    "%1 in the image is a link, and Tolvin does not follow links to change files elsewhere"};
constexpr Sentence kNoFileContexts{"镜像中没有plat_file_contexts",
                                   "the image has no plat_file_contexts"};
constexpr Sentence kBadName{"它不是app或priv-app中的应用",
                            "it is not an application in app or priv-app"};
constexpr Sentence kSourceUnreadable{"无法读取文件", "the file cannot be read"};
constexpr Sentence kFileSystemError{"文件系统出错%1", "the file system has an error%1"};
constexpr Sentence kCannotReproduce{
    "该镜像用到了Tolvin无法照原样写回的特性：%1；镜像不作改动",
    "the image uses what Tolvin cannot write again as it was: %1; the image is left as it is"};
// On Linux, giving files to other owners and writing the security attributes that hold SELinux
// labels and capabilities takes root's privileges; without them a rewritten tree would lose this
// metadata.
constexpr Sentence kNeedsRoot{
    "只有以root身份运行，才能在重写的镜像中保留文件的所有者、SELinux标签和能力",
    "only when run as root can the rewritten image keep its files' owners, SELinux labels and "
    "capabilities"};
// %1 stands in several places of both texts, three in the Chinese and two in the English, yet
// Reason supplies the partition name just once.
constexpr Sentence kPartitionNotChanged{
    "它在%1分区，这个ROM包里的%1分区Tolvin不改动（只改动传输列表或super镜像里的%1分区）",
    "it is in the %1 partition, which Tolvin does not change in this package (only a %1 "
    "partition carried as a transfer list or inside a super image is changed)"};
constexpr Sentence kDiffersFromPlan{"新镜像读回后与计划不符%1",
                                    "the new image, read back, is not what was planned%1"};
constexpr Sentence kCheckFailed{"e2fsck发现了错误%1", "e2fsck found errors%1"};
constexpr Sentence kImageTooLarge{"镜像超出了分区的大小", "the image is larger than the partition"};
// %1 is the limit in whole GiB, not the amount that was asked for. The sentence names three
// possible bounds because the failure does not tell which of them was passed.
constexpr Sentence kOutOfBounds{
    "要写入的数据块超出了分区的大小、传输列表声明的块数或Tolvin处理的上限（%1 GiB），"
    "ROM包可能已损坏",
    "the blocks to write go past the partition's size, the block count the transfer list "
    "declares or Tolvin's limit (%1 GiB); the ROM package may be damaged"};
constexpr Sentence kDiskFull{"工作文件夹所在的磁盘空间不足，请腾出空间后再试",
                             "the disk of the work folder is full; free some space and try again"};
constexpr Sentence kIo{"读写文件出错%1", "reading or writing a file failed%1"};
constexpr Sentence kToolMissing{"无法启动所需的工具%1", "a tool it needs cannot be started%1"};
constexpr Sentence kArchiverFailed{"压缩程序的错误码：%1", "the archiver's error code: %1"};
constexpr Sentence kHashTreeAlgorithm{
    "传输列表的compute_hash_tree使用了Tolvin不支持的哈希算法“%1”",
    "the transfer list's compute_hash_tree uses the hash “%1”, which Tolvin does not know"};
constexpr Sentence kHashTreeUncovered{
    "哈希树覆盖的数据块并非都由新的传输列表写入，或者哈希树超出了留给它的数据块，无法确定设备上"
    "的内容",
    "the blocks the hash tree covers are not all written by the new transfer list, or the tree "
    "does not fit the blocks kept for it, so what the device will hold is not known"};
constexpr Sentence kBadFileContexts{
    "无法确定SELinux标签：镜像的plat_file_contexts中的规则“%1”不是有效的正则表达式，"
    "或者匹配时超出了限制",
    "its SELinux label cannot be told, since the rule “%1” in the image's plat_file_contexts "
    "is not a valid regular expression or runs into a limit when matched"};
constexpr Sentence kBadPayload{"payload.bin无法读取%1", "payload.bin cannot be read%1"};
constexpr Sentence kStopped{"已中止", "stopped"};

// %2 is the size before, %3 the size after and %4 the difference, all given as ready size texts by
// ImageGrown.
constexpr Sentence kImageGrown{
    "镜像%1的空间不够，文件系统从%2扩大到了%3（多%4）。",
    "The image %1 lacked room: its file system was grown from %2 to %3 (%4 more)."};
constexpr Sentence kImageEntryAbsent{"镜像中没有%1，无需清除。",
                                     "The image does not hold %1; nothing to remove."};
// Verified boot compares a partition with hashes or a signed descriptor, which no longer match
// once its content changes. The English text names %2 before %1; the numbers, not the positions,
// say which value goes where.
constexpr Sentence kVerifiedBoot{
    "注意：ROM包%1的%2分区已被修改。除非设备的vbmeta关闭了验证（verified boot），"
    "修改过的分区通不过启动验证，设备可能无法开机。",
    "Note: the %2 partition of the ROM package %1 was changed. Unless the device's vbmeta "
    "turns verification (verified boot) off, the changed partition fails boot verification "
    "and the device may not start."};
constexpr Sentence kPrivApp{
    "注意：%1装入了priv-app，但没有为它写入privapp-permissions文件。Android 8.0及以上版本需要在"
    "这个文件中为它列出特权权限，否则设备可能无法开机。",
    "Note: %1 was put in priv-app, but no privapp-permissions file was written for it. Android "
    "8.0 and later need its privileged permissions listed in such a file, or the device may not "
    "start."};
constexpr Sentence kPrivappWritten{"为%1%2写入%3，授予特权权限：%4。",
                                   "Wrote %3 for %1%2, granting its privileged permissions: %4."};
// The brackets are part of a sentence because they differ by language: full-width ones in Chinese,
// a space and plain ones in English. The result fills %2 of kPrivappWritten, which therefore has
// no space between %1 and %2.
constexpr Sentence kPrivappPackage{"（%1）", " (%1)"};
constexpr Sentence kFrameworkUnreadable{
    "无法读取ROM包%1的framework-res.apk，不知道这个ROM的哪些权限是特权权限。",
    "The framework-res.apk of the ROM package %1 cannot be read, so which of its permissions "
    "are privileged is unknown."};

constexpr Sentence kRangeCheckRewritten{
    "ROM包%1的updater-script在刷机后会校验%2的数据块（range_sha1），已把校验的范围和哈希值改为"
    "修改后的分区的。",
    "The updater-script of the ROM package %1 verifies the blocks of %2 after flashing "
    "(range_sha1); the ranges and the hash it checks were changed to those of the changed "
    "partition."};
constexpr Sentence kRangeCheckUnknowable{
    "ROM包%1的updater-script在刷机后会校验%2的数据块，但Tolvin无法为修改后的分区算出这项校验，"
    "刷机会在最后失败，因此不生成新包。",
    "The updater-script of the ROM package %1 verifies the blocks of %2 after flashing in a way "
    "Tolvin cannot work out for the changed partition; flashing would fail at the end, so no new "
    "package is written."};
// Fills %2 of kRangeCheckUnknowable when the event names no partition. It is a sentence of its own
// so that it is translated with the rest of the line.
constexpr Sentence kUnnamedDevice{"一个分区", "a partition"};
// The 1 MiB is written into both texts, not passed in as a value, so it has to be changed here by
// hand if the limit for reading the script changes.
constexpr Sentence kUpdaterScriptUnreadable{
    "无法读取ROM包%1的updater-script（超过1 MiB或无法取出），Tolvin无法确认它在刷机后对修改过的"
    "分区的校验，因此不生成新包。",
    "The updater-script of the ROM package %1 cannot be read (larger than 1 MiB, or it cannot be "
    "taken out), so Tolvin cannot tell how it verifies the changed partition after flashing; no "
    "new package is written."};
constexpr Sentence kDefaultLabels{
    "注意：ROM包%1的system分区镜像中没有plat_file_contexts，新加入的文件和文件夹使用默认的"
    "SELinux标签%2，设备可能需要别的标签。",
    "Note: the system partition image of the ROM package %1 has no plat_file_contexts; the files "
    "and folders added get the default SELinux label %2, which the device may not expect."};

// Detail names the partitions changed; none named is the system partition alone.
Line VerifiedBoot(const JobEvent& event) {
    // The partition name is plain text, the same in both languages, so the fallback can go in with
    // Text. std::move lets the optional take over the finished Said from the temporary that the
    // chain was built on.
    return std::move(Said(kVerifiedBoot)
                         .Text(event.Subject)
                         .Text(event.Detail.empty() ? std::string("system") : event.Detail));
}

// Detail fills %2 as it is, with no substitute wording for an empty one, unlike in
// RangeCheckUnknowable. An event of this kind should therefore name what the script verifies.
Line RangeCheckRewritten(const JobEvent& event) {
    return std::move(Said(kRangeCheckRewritten).Text(event.Subject).Text(event.Detail));
}

Line RangeCheckUnknowable(const JobEvent& event) {
    Said said(kRangeCheckUnknowable);
    said.Text(event.Subject);
    if (event.Detail.empty()) {
        // Nested rather than Text: the substitute is wording that has to follow the language of
        // the line, while a name from the event is the same in both.
        said.Nested(Said(kUnnamedDevice));
    } else {
        said.Text(event.Detail);
    }
    return said;
}

// Builds the warning line that names the label used, taken from Detail.
// BlockFailure::DefaultLabels shares the name but is a separate thing: a reason for a failed step,
// handled in Reason.
Line DefaultLabels(const JobEvent& event) {
    return std::move(Said(kDefaultLabels).Text(event.Subject).Text(event.Detail));
}

// Picks the opening sentence. The format matters only for PartitionImage; for the other layouts
// WhatTheRomIs may add it as a clause. The result is a reference to a constant of static lifetime,
// so callers can hold it freely. Neither switch has a default, which lets compilers that check
// switches point out an enumerator without a case.
const Sentence& RomKind(RomLayout layout, ImageFormat format) {
    switch (layout) {
        case RomLayout::Payload:
            return kPayload;
        case RomLayout::TransferList:
            return kTransferList;
        case RomLayout::PartitionImage:
            switch (format) {
                case ImageFormat::Ext4:
                    return kImageExt4;
                case ImageFormat::Erofs:
                    return kImageErofs;
                case ImageFormat::Sparse:
                    return kImageSparse;
                case ImageFormat::Super:
                    return kImageSuper;
                case ImageFormat::Unknown:
                    return kImageUnknown;
            }
            // Reached only by a format without a case above; the package is then described by
            // kLayoutUnknown, like a file-based or unknown layout.
            break;
        case RomLayout::FileBased:
        case RomLayout::Unknown:
            break;
    }
    return kLayoutUnknown;
}

// What the package is and how many applications were read from it.
Said WhatTheRomIs(const JobEvent& event) {
    // Builds the line from left to right: opening, format clause, number of applications. For a
    // transfer list with Ext4 and Apps 12 it reads "The ROM package X is a block-based package",
    // then any bracketed detail, then " with an ext4 system partition" and ", with 12
    // pre-installed applications". The caller must still add a tail, as there is no full stop yet.
    Said said(RomKind(event.Layout, event.Format));
    said.Text(event.Subject).Nested(Maybe(InBrackets(event.Detail)));
    const bool partitionRead =
        event.Layout == RomLayout::TransferList || event.Layout == RomLayout::Payload;
    // An unknown format adds no clause, because kListedOther would state that the partition is not
    // ext4 although nobody could tell. Formats that are known but neither ext4 nor EROFS do get
    // kListedOther.
    if (partitionRead && event.Format != ImageFormat::Unknown) {
        said.Then(Said(event.Format == ImageFormat::Ext4    ? kListedExt4
                       : event.Format == ImageFormat::Erofs ? kListedErofs
                                                            : kListedOther));
    }
    // A negative count means the applications were not read, so the line says nothing of them. 0
    // is a real result and is reported.
    if (event.Apps >= 0) said.Then(std::move(Said(kAppsRead).Number(event.Apps)));
    return said;
}

Line BlockRomFound(const JobEvent& event) {
    return std::move(WhatTheRomIs(event).Then(Said(kFoundTail)));
}

Line BlockRomUnsupported(const JobEvent& event) {
    // Must stay the same test as the one for kAppsRead in WhatTheRomIs; otherwise a tail could
    // speak of "these applications" with no number before it.
    const bool listed = event.Apps >= 0;
    if (event.Layout == RomLayout::Payload) {
        return std::move(
            WhatTheRomIs(event).Then(Said(listed ? kPayloadListedTail : kPayloadTail)));
    }
    return std::move(
        WhatTheRomIs(event).Then(Said(listed ? kUnsupportedListedTail : kUnsupportedTail)));
}

// Gives the wording of a step for both its success and its failure. The steps that ImageStepDone
// passes over still need a case here, since ImageStepFailed names them too.
const Sentence& StepSentence(BlockStep step) {
    switch (step) {
        case BlockStep::Extract:
            return kExtract;
        case BlockStep::ReadList:
            return kReadList;
        case BlockStep::Unpack:
            return kUnpack;
        case BlockStep::OpenFileSystem:
            return kOpenFileSystem;
        case BlockStep::ListApps:
            return kListApps;
        case BlockStep::Unshare:
            return kUnshare;
        case BlockStep::Remove:
            return kRemove;
        case BlockStep::Grow:
            return kGrow;
        case BlockStep::Add:
            return kAdd;
        case BlockStep::Check:
            return kCheck;
        case BlockStep::WriteBack:
            return kWriteBack;
        case BlockStep::WriteSparse:
            return kWriteSparse;
        case BlockStep::UpdateOpList:
            return kUpdateOpList;
        case BlockStep::HashTree:
            return kHashTree;
        case BlockStep::WritePackage:
            return kWritePackage;
        case BlockStep::TakeOutTree:
            return kTakeOutTree;
        case BlockStep::MakeFileSystem:
            return kMakeFileSystem;
        case BlockStep::CheckTree:
            return kCheckTree;
        case BlockStep::TakeOutPartition:
            return kTakeOutPartition;
        case BlockStep::WriteSuper:
            return kWriteSuper;
    }
    return kAbout;
}

// Hands over Subject and Detail for every step, though only kExtract has a place for %2 and some
// sentences have none at all. With Subject "rom.zip" and Detail "system.img", Extract gives
// "Taking system.img out of rom.zip".
Said StepText(const JobEvent& event) {
    return std::move(Said(StepSentence(event.Step)).Text(event.Subject).Text(event.Detail));
}

// Reports a finished step, or nothing for the three reading steps, which change nothing in the
// image. The kind still has its entry in ImageEntries; the empty result is what keeps these events
// out of the log and the window.
Line ImageStepDone(const JobEvent& event) {
    switch (event.Step) {
        case BlockStep::ReadList:
        case BlockStep::OpenFileSystem:
        case BlockStep::ListApps:
            return std::nullopt;
        case BlockStep::Remove:
            return std::move(Said(kStepSucceeded).Nested(StepText(event)));
        // The check has a sentence of its own, so that the line states the result, no errors
        // found, and not merely that the check ended.
        case BlockStep::Check:
            return Said(kCheckPassed);
        // A newly added step lands here and is reported as done unless it gets a case above.
        default:
            return std::move(Said(kStepDone).Nested(StepText(event)));
    }
}


// A reason whose only place is its detail in brackets.
Line Bracketed(const Sentence& sentence, std::string_view detail) {
    return std::move(Said(sentence).Nested(Maybe(InBrackets(detail))));
}

// The archiver's steps name their files in the step itself, not in the reason.
bool ArchiverStep(BlockStep step) {
    return step == BlockStep::Extract || step == BlockStep::WritePackage;
}

// Gives the fragment for %2 of kStepFailed, chosen by Problem. Fragments with a place at their end
// get the detail in brackets through Bracketed, those with a place in the middle get it as text,
// and the rest leave it out. None, or a value without a case, gives no reason at all.
Line Reason(const JobEvent& event) {
    // For an archiver step the detail is left empty: Extract already shows it in the step, and it
    // would otherwise appear twice. Both branches are views, so no temporary string is made that
    // the view could outlive.
    const std::string_view detail =
        ArchiverStep(event.Step) ? std::string_view() : std::string_view(event.Detail);
    switch (event.Problem) {
        case BlockFailure::None:
            return std::nullopt;
        case BlockFailure::MissingFiles:
            return Said(kMissingFiles);
        case BlockFailure::BadTransferList:
            return Bracketed(kBadTransferList, detail);
        case BlockFailure::Incremental:
            return Bracketed(kIncremental, detail);
        case BlockFailure::NotExt4:
            return Bracketed(kNotExt4, detail);
        case BlockFailure::DataShort:
            return Said(kDataShort);
        case BlockFailure::DataDamaged:
            return Said(kDataDamaged);
        case BlockFailure::NoRoomToUnshare:
            // With no amount known, the place after kNoRoom is filled with nothing and the detail
            // is not shown. With an amount, the case goes on as NoRoom and reports the numbers.
            if (event.NeedBytes == 0) return std::move(Said(kNoRoom).Nested(Said(kNothing)));
            [[fallthrough]];
        case BlockFailure::NoRoom:
            // Sizes are given only when the needed amount is known and the step works on the
            // image, not on an archive. Otherwise the line falls back to the bracketed detail,
            // which is empty for archiver steps.
            if (event.NeedBytes > 0 && !ArchiverStep(event.Step)) {
                // The choice of sentence and the values must agree: two places without a limit,
                // four with one. Needing 300 MiB with 100 MiB free and no limit uses only those
                // two; a LimitBytes above 0 adds the limit and the shortfall, both taken from the
                // event and not worked out here.
                Said room(event.LimitBytes > 0 ? kRoomShortOfLimit : kRoomShort);
                room.Text(SizeText(event.NeedBytes)).Text(SizeText(event.FreeBytes));
                if (event.LimitBytes > 0) {
                    room.Text(SizeText(event.LimitBytes)).Text(SizeText(event.MissingBytes));
                }
                // The brackets are put on with kInBrackets because their content is itself a
                // sentence to translate, whereas Bracketed takes plain text.
                return std::move(
                    Said(kNoRoom).Nested(std::move(Said(kInBrackets).Nested(std::move(room)))));
            }
            return Bracketed(kNoRoom, detail);
        case BlockFailure::NotFound:
            return Said(kNotFound);
        case BlockFailure::ThroughLink:
            return std::move(Said(kThroughLink).Text(detail));
        case BlockFailure::DefaultLabels:
            return Said(kNoFileContexts);
        case BlockFailure::BadName:
            return Said(kBadName);
        case BlockFailure::SourceUnreadable:
            return Said(kSourceUnreadable);
        case BlockFailure::FileSystemError:
            return Bracketed(kFileSystemError, detail);
        case BlockFailure::CheckFailed:
            return Bracketed(kCheckFailed, detail);
        case BlockFailure::ImageTooLarge:
            return Said(kImageTooLarge);
        case BlockFailure::OutOfBounds:
            // Shifting right by 30 turns bytes into whole GiB and drops any fraction: 17179869184
            // bytes would give 16. Taking the number from the constant keeps the message in step
            // with the limit itself.
            return std::move(Said(kOutOfBounds).Number(block::kMaxImageBytes >> 30));
        case BlockFailure::DiskFull:
            return Said(kDiskFull);
        case BlockFailure::Io:
            return Bracketed(kIo, detail);
        case BlockFailure::ToolMissing:
            return Bracketed(kToolMissing, detail);
        case BlockFailure::ArchiverFailed:
            return std::move(Said(kArchiverFailed).Number(event.ExitCode));
        case BlockFailure::HashTreeAlgorithm:
            // The algorithm name is text out of the package's transfer list, so it passes through
            // EscapeControlBytes before it becomes part of a line.
            return std::move(Said(kHashTreeAlgorithm).Text(EscapeControlBytes(detail)));
        case BlockFailure::HashTreeUncovered:
            return Said(kHashTreeUncovered);
        case BlockFailure::BadPayload:
            return Bracketed(kBadPayload, detail);
        case BlockFailure::BadFileContexts:
            // The rule comes from a file inside the image and is quoted in the sentence, hence the
            // same escaping as for the hash algorithm.
            return std::move(Said(kBadFileContexts).Text(EscapeControlBytes(detail)));
        case BlockFailure::CannotReproduce:
            return std::move(Said(kCannotReproduce).Text(EscapeControlBytes(detail)));
        case BlockFailure::NeedsRoot:
            return Said(kNeedsRoot);
        case BlockFailure::DiffersFromPlan:
            return Bracketed(kDiffersFromPlan, detail);
        case BlockFailure::PartitionNotChanged:
            return std::move(Said(kPartitionNotChanged).Text(EscapeControlBytes(detail)));
        case BlockFailure::Stopped:
            return Said(kStopped);
    }
    return std::nullopt;
}

Line ImageGrown(const JobEvent& event) {
    // The difference is unsigned, so a plain subtraction would wrap to a huge number if the size
    // after were the smaller one. Growing from 1024 MiB to 1536 MiB gives 512 MiB; equal or
    // shrinking sizes give 0.
    const std::uint64_t more =
        event.AfterBytes > event.BeforeBytes ? event.AfterBytes - event.BeforeBytes : 0;
    return std::move(Said(kImageGrown)
                         .Text(event.Subject)
                         .Text(SizeText(event.BeforeBytes))
                         .Text(SizeText(event.AfterBytes))
                         .Text(SizeText(more)));
}

Line ImageStepFailed(const JobEvent& event) {
    Said said(kStepFailed);
    // The three Nested calls fill %1, %2 and %3 in that order. Maybe takes an optional, so a
    // missing reason or archiver message still uses up its own place and the later ones do not
    // shift.
    said.Nested(StepText(event)).Nested(Maybe(Reason(event)));
    // event.Reason is what the event carries for the archiver, not to be confused with the
    // function Reason, which words the Problem. It is used only when the archiver itself failed:
    // with ExitCode 2 the line says "the archiver's error code: 2", followed by whatever
    // ArchiverSays makes of it.
    said.Nested(Maybe(event.Problem == BlockFailure::ArchiverFailed ? ArchiverSays(event.Reason)
                                                                    : std::nullopt));
    return said;
}

Line PrivappWritten(const JobEvent& event) {
    // The values go in by number: the application, its bracketed package from Detail, the file
    // written from Output and the permissions from Items. The English text starts with %3, so the
    // order of the calls follows the numbers, not the reading order of either language.
    return std::move(Said(kPrivappWritten)
                         .Text(event.Subject)
                         .Nested(Said(kPrivappPackage).Text(event.Detail))
                         .Text(event.Output)
                         .Nested(AllNames(event.Items)));
}

}  // namespace

std::vector<LineEntry> ImageEntries() {
    // Ties each kind to its look and to the function that words it. Say is a plain function
    // pointer and cannot carry a sentence along, so Subject takes it as a template argument; that
    // form suits sentences whose only place is %1. The look also decides IsFailure and IsWarning,
    // so changing it here changes more than the appearance of the line. Keep the rows in the order
    // of the kinds, as the header promises.
    return {
        {K::BlockRomFound, L::Plain, BlockRomFound},
        {K::BlockRomUnsupported, L::Failure, BlockRomUnsupported},
        {K::ImageStepDone, L::Plain, ImageStepDone},
        {K::ImageStepFailed, L::Failure, ImageStepFailed},
        {K::ImageEntryAbsent, L::Plain, Subject<kImageEntryAbsent>},
        {K::ImageGrown, L::Plain, ImageGrown},
        {K::VerifiedBootWarning, L::Warning, VerifiedBoot},
        {K::PrivAppWarning, L::Warning, Subject<kPrivApp>},
        {K::PrivappPermissionsWritten, L::Plain, PrivappWritten},
        {K::FrameworkUnreadable, L::Warning, Subject<kFrameworkUnreadable>},
        {K::RangeCheckRewritten, L::Plain, RangeCheckRewritten},
        {K::RangeCheckUnknowable, L::Failure, RangeCheckUnknowable},
        {K::UpdaterScriptUnreadable, L::Failure, Subject<kUpdaterScriptUnreadable>},
        {K::DefaultLabelsUsed, L::Warning, DefaultLabels},
    };
}

}  // namespace tolvin::lines
