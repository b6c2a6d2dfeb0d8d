// The lines of a job's own steps and of each ROM's way through it.
#include "services/event_lines.h"
#include "services/line_parts.h"

namespace tolvin::lines {
namespace {

using K = JobEventKind;
using L = LineLook;
using Line = std::optional<Said>;

// Each sentence holds the same statement in Chinese and English. The functions below fill
// placeholders without knowing the language, so a number must stand for the same value in both
// texts, even where word order differs.
constexpr Sentence kWorkFolderUnusable{
    "文件夹%1是一个链接或者不是文件夹，为了不误删其中的文件，处理已停止。",
    "The folder %1 is a link or not a folder; to keep its files safe, processing has stopped."};
constexpr Sentence kWorkFolderNotMade{"无法创建文件夹%1，处理已停止。",
                                      "Could not create the folder %1; processing has stopped."};
constexpr Sentence kJobRefused{"处理没有开始，没有ROM包被修改，也没有生成新的ROM包。",
                               "Processing did not start; no ROM package was changed or written."};
constexpr Sentence kStagingReady{"创建临时文件夹完成。", "Temporary folder created."};
constexpr Sentence kOutputFolderReady{"创建新ROM保存文件夹完成。",
                                      "Folder for the new ROM packages created."};
constexpr Sentence kPackageCopied{"复制文件%1完成。", "Copied the file %1."};
// %1 is the name as chosen and %2 the one it is installed under, for example "Maps.APK" and
// "Maps.apk".
constexpr Sentence kPackageNameLowered{
    "%1的扩展名改成了小写，以%2预装：Android只载入以.apk结尾的程序包。",
    "%1 is pre-installed as %2: Android loads only packages whose names end in .apk."};
constexpr Sentence kPackageCopyFailed{"复制文件%1失败。", "Copying the file %1 failed."};
constexpr Sentence kPackageNameTaken{
    "文件%1与前面选择的另一个文件同名，已跳过。",
    "The file %1 has the same name as another file chosen before it; skipped."};
constexpr Sentence kPackagesStaged{"预处理APK包完成。", "APK packages prepared."};
constexpr Sentence kRomNotRegularFile{
    "ROM包%1不是一个普通文件（文件夹、管道或设备），已跳过。",
    "The ROM package %1 is not a regular file (a folder, pipe or device); skipped."};
constexpr Sentence kRomRejected{
    "ROM包%1不是一个被支持的ROM格式或者文件已损坏。",
    "The ROM package %1 is not a supported ROM format, or the file is damaged."};
constexpr Sentence kRomWithoutManifest{
    "ROM包%1中没有META-INF/MANIFEST.MF，不是一个被支持的ROM包。",
    "The ROM package %1 has no META-INF/MANIFEST.MF: it is not a supported ROM package."};
// The reason closes this sentence, while the next one puts it in brackets and attributes it to
// 7-Zip. Both take it from event.Reason as it stands.
constexpr Sentence kRomUnreadable{"无法读取ROM包%1：%2。", "Cannot read the ROM package %1: %2."};
constexpr Sentence kRomDamaged{"ROM包%1已损坏（7-Zip：%2）。",
                               "The ROM package %1 is damaged (7-Zip: %2)."};
constexpr Sentence kRomIsItsOwnOutput{
    "ROM包%1就是NewRom文件夹中的输出文件，新包不能覆盖它，已跳过。",
    "The ROM package %1 is the output file in the NewRom folder; the new package must not "
    "replace it. Skipped."};
constexpr Sentence kRomCopyFailed{"复制ROM包%1到NewRom文件夹失败。",
                                  "Copying the ROM package %1 to the NewRom folder failed."};
constexpr Sentence kRemovalsStarting{"清理%1 中的预装软件。",
                                     "Removing pre-installed applications from %1."};
constexpr Sentence kEntryRemoved{"清除%1 成功。", "Removed %1."};
// Shared by failed and refused removals through NotRemoved. It has no closing full stop, since an
// explanation may be appended after the code.
constexpr Sentence kEntryNotRemoved{"清除%1失败，错误码：%2", "Removing %1 failed, error code: %2"};
// This and the next three sentences are fragments for the brackets that EntryRefused adds, hence
// the small first letter and the missing full stop.
constexpr Sentence kNoName{"没有给出名称", "no name was given"};
constexpr Sentence kWholePackage{"这会清空整个ROM包", "that would empty the whole ROM package"};
constexpr Sentence kAboveApplications{
    "这是存放多个应用程序的文件夹，不能整个删除",
    "that folder holds many applications and cannot be removed whole"};
constexpr Sentence kNotInRom{"ROM包中没有这个文件，也没有这个应用程序文件夹",
                             "the ROM package has no such file and no such application folder"};
constexpr Sentence kRomChanged{"ROM包%1在检查之后被改变了，没有处理。",
                               "The ROM package %1 changed after it was checked; not processed."};
constexpr Sentence kArchiverNotStarted{"无法启动压缩程序%1。", "Could not start the archiver %1."};
// Three names meet here: %1 is the name already in use, %2 the ROM package and %3 the name chosen
// instead.
constexpr Sentence kOutputNameInUse{
    "NewRom中的%1正由另一个运行中的Tolvin写入，ROM包%2的新包将保存为%3。",
    "%1 in NewRom is being written by another running Tolvin; the new package of the ROM "
    "package %2 will be saved as %3."};
constexpr Sentence kRomSucceeded{"ROM包%1处理成功。",
                                 "The ROM package %1 was processed successfully."};
constexpr Sentence kRomSavedAs{
    "ROM包%1处理成功，因为同名，新包保存为%2。",
    "The ROM package %1 was processed; as another has the same name, the new package was saved "
    "as %2."};
constexpr Sentence kBatchPlanned{"同时处理%1个ROM包；每个ROM包的步骤在轮到它时一起显示。",
                                 "Working on %1 ROM packages at a time; each package's steps are "
                                 "shown together when its turn comes."};
// Concerns a single ROM package while the rest go on; kJobStopped is the sentence for the whole
// job.
constexpr Sentence kRomStopped{"ROM包%1已单独中止，其他ROM包继续处理；NewRom中原有的同名文件保持不变。",
                               "The ROM package %1 was stopped on its own while the others went "
                               "on; an earlier file of its name in NewRom is kept as it was."};
constexpr Sentence kRomFailed{"ROM包%1处理失败。", "Processing the ROM package %1 failed."};
constexpr Sentence kJobFinished{
    "处理已完成，新ROM包保存在NewRom文件夹中。",
    "Processing finished; the new ROM packages are in the NewRom folder."};
constexpr Sentence kJobFinishedNothingWritten{
    "处理已完成，没有生成新的ROM包。", "Processing finished; no new ROM package was written."};
constexpr Sentence kJobStopped{"处理已中止，未处理完的ROM包没有保存。",
                               "Processing was stopped; ROM packages not finished were not saved."};
// The number inside the braces says which placeholder decides the word form. With 1 processed, 2
// failed and 3 failed steps, the English reads "1 ROM package processed, 2 failed; 3 failed
// steps". The Chinese text needs no such forms.
constexpr Sentence kJobSummary{
    "ROM包处理成功%1个，失败%2个；失败的步骤%3个。新ROM包的文件夹：%4",
    "%1 %{1|ROM package|ROM packages} processed, %2 failed; %3 failed %{3|step|steps}. Folder "
    "of the new ROM packages: %4"};
// Ends in a colon because the warnings are meant to follow it; this line itself carries only their
// number.
constexpr Sentence kJobWarnings{"还有%1个警告，请在使用新ROM包之前查看：",
                                "%1 %{1|warning|warnings} to read before using the new ROM "
                                "packages:"};

// Returns a reference to one of the constants above, which last as long as the program, so the
// caller may keep it. The switch has no default, which lets compilers that check enum switches
// point out a refusal added later without a case.
const Sentence& RefusalReason(RemovalRefusal refusal) {
    switch (refusal) {
        case RemovalRefusal::EmptyName:
            return kNoName;
        case RemovalRefusal::WholePackage:
            return kWholePackage;
        case RemovalRefusal::AboveApplications:
            return kAboveApplications;
        // None shares the outcome of NotInRom, as does a value outside the enumeration: both leave
        // the switch and get the sentence after it.
        case RemovalRefusal::NotInRom:
        case RemovalRefusal::None:
            break;
    }
    return kNotInRom;
}

// The common start of both removal failures. It returns a Said rather than a Line so that callers
// can still append to it.
Said NotRemoved(const std::string& entry, long exitCode) {
    Said said(kEntryNotRemoved);
    said.Text(entry).Number(exitCode);
    return said;
}

Line EntryNotRemoved(const JobEvent& event) {
    Said said = NotRemoved(event.Subject, event.ExitCode);
    // The archiver's explanation is added only when ArchiverSays yields one; otherwise the line
    // ends with the exit code.
    if (auto words = ArchiverSays(event.Reason)) said.Then(std::move(*words));
    return said;
}

Line EntryRefused(const JobEvent& event) {
    // A refusal shows the fixed code -1 and does not use event.ExitCode. What tells the user the
    // cause is the bracketed reason, such as "no name was given" for EmptyName.
    Said said = NotRemoved(event.Subject, -1);
    said.Then(std::move(Said(kInBrackets).Nested(Said(RefusalReason(event.Refusal)))));
    return said;
}

Line RomUnreadable(const JobEvent& event) {
    return std::move(Said(kRomUnreadable).Text(event.Subject).Text(event.Reason));
}

Line RomDamaged(const JobEvent& event) {
    return std::move(Said(kRomDamaged).Text(event.Subject).Text(event.Reason));
}

// The order differs from most functions here: Detail comes first because the sentence opens with
// the name in use, then the ROM package, then the new name from Output.
Line OutputNameInUse(const JobEvent& event) {
    return std::move(
        Said(kOutputNameInUse).Text(event.Detail).Text(event.Subject).Text(event.Output));
}

Line RomSucceeded(const JobEvent& event) {
    // An empty Output, or one equal to the ROM's name, means there is no renaming to report. With
    // Subject "a.zip" and Output "a-1.zip" the line names both; with "a.zip" in both, it is the
    // plain success line.
    if (!event.Output.empty() && event.Output != event.Subject) {
        return std::move(Said(kRomSavedAs).Text(event.Subject).Text(event.Output));
    }
    // Subject here is the function template that the table below also uses, not the event's field
    // of that name. It takes the sentence as a template argument, so the sentence has to be a
    // compile-time constant.
    return Subject<kRomSucceeded>(event);
}

// Failures do not matter for the choice: one success among several failed ROM packages is enough
// for the sentence that names the folder.
Line JobFinished(const JobEvent& event) {
    // Only a job that wrote something may point to NewRom for it.
    return Said(event.Succeeded > 0 ? kJobFinished : kJobFinishedNothingWritten);
}

// For this event Subject holds the folder of the new packages, not a ROM's name, and fills %4
// after the three counts.
Line JobSummary(const JobEvent& event) {
    Said said(kJobSummary);
    said.Number(event.Succeeded).Number(event.Failed).Number(event.StepsFailed).Text(event.Subject);
    return said;
}

// Subject is the name as chosen and Detail the lowered one, matching %1 and %2.
Line PackageNameLowered(const JobEvent& event) {
    return std::move(Said(kPackageNameLowered).Text(event.Subject).Text(event.Detail));
}

// An empty Line means the event is passed over without a line, so having a function in the table
// does not guarantee output. Zero or a negative AtOnce is silent too, while 3 gives "Working on 3
// ROM packages at a time".
Line BatchPlanned(const JobEvent& event) {
    // One ROM at a time needs no word: its lines come as they always did.
    if (event.AtOnce <= 1) return std::nullopt;
    return std::move(Said(kBatchPlanned).Number(event.AtOnce));
}

// Supplies only the count and has no check for zero, so whoever raises the event decides whether
// there is anything to announce.
Line JobWarnings(const JobEvent& event) {
    return std::move(Said(kJobWarnings).Number(event.Count));
}

}  // namespace

// Pairs each event kind with its look and the function that words it. Plain<...> serves sentences
// without placeholders and Subject<...> those whose only placeholder is %1; a sentence with more
// values needs a function of its own, or its other placeholders stay unfilled. Entries that give
// just a kind, such as RomProgress and ScanItem, name no wording function. When adding a %2 to a
// sentence, change its entry here as well.
std::vector<LineEntry> JobEntries() {
    return {
        {K::WorkFolderUnusable, L::Failure, Subject<kWorkFolderUnusable>},
        {K::WorkFolderNotMade, L::Failure, Subject<kWorkFolderNotMade>},
        {K::JobRefused, L::Failure, Plain<kJobRefused>},
        {K::StagingReady, L::Plain, Plain<kStagingReady>},
        {K::OutputFolderReady, L::Plain, Plain<kOutputFolderReady>},
        {K::PackageCopied, L::Plain, Subject<kPackageCopied>},
        {K::PackageNameLowered, L::Plain, PackageNameLowered},
        {K::PackageCopyFailed, L::Failure, Subject<kPackageCopyFailed>},
        {K::PackageNameTaken, L::Failure, Subject<kPackageNameTaken>},
        {K::PackagesStaged, L::Plain, Plain<kPackagesStaged>},
        {K::BatchPlanned, L::Plain, BatchPlanned},
        {K::RomStarted},
        {K::RomEnded},
        {K::RomStopped, L::Failure, Subject<kRomStopped>},
        {K::RomProgress},
        {K::RomNotRegularFile, L::Failure, Subject<kRomNotRegularFile>},
        {K::RomRejected, L::Failure, Subject<kRomRejected>},
        {K::RomWithoutManifest, L::Failure, Subject<kRomWithoutManifest>},
        {K::RomUnreadable, L::Failure, RomUnreadable},
        {K::RomDamaged, L::Failure, RomDamaged},
        {K::RomIsItsOwnOutput, L::Failure, Subject<kRomIsItsOwnOutput>},
        {K::RomCopyFailed, L::Failure, Subject<kRomCopyFailed>},
        {K::RemovalsStarting, L::Plain, Subject<kRemovalsStarting>},
        {K::EntryRemoved, L::Plain, Subject<kEntryRemoved>},
        {K::EntryNotRemoved, L::Failure, EntryNotRemoved},
        {K::EntryRefused, L::Failure, EntryRefused},
        {K::RomChanged, L::Failure, Subject<kRomChanged>},
        {K::ArchiverNotStarted, L::Failure, Subject<kArchiverNotStarted>},
        {K::OutputNameInUse, L::Plain, OutputNameInUse},
        {K::RomSucceeded, L::Plain, RomSucceeded},
        {K::RomFailed, L::Failure, Subject<kRomFailed>},
        {K::JobFinished, L::Plain, JobFinished},
        {K::JobStopped, L::Failure, Plain<kJobStopped>},
        {K::JobSummary, L::Plain, JobSummary},
        {K::JobWarnings, L::Warning, JobWarnings},
        {K::JobDone},
        {K::ScanItem},
        {K::ScanDone},
    };
}

}  // namespace tolvin::lines
