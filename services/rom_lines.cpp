// The lines of removal lists, of the native libraries of added applications and of the check
// of a new package.
#include "engine/rom/output_check.h"
#include "services/event_lines.h"
#include "services/line_parts.h"

namespace tolvin::lines {
namespace {

using K = JobEventKind;
using L = LineLook;
using Line = std::optional<Said>;

// Places are numbered by the order in which a builder adds its parts, not by where they stand in
// the text. ListEntryAbsent adds Subject first, so it fills %1, and Detail second, so it fills %2,
// though both languages name %2 first; swapping the calls would swap the names.
constexpr Sentence kListEntryAbsent{"ROM包%2中没有%1，不需要清除。",
                                    "The ROM package %2 has no %1; nothing to remove."};
// An added application and what its device needs beside it.
constexpr Sentence kApplicationRead{"%1的应用程序包名是%2%3。", "%1 is the application %2%3."};
// In kApplicationRead %3 follows %2 directly, so these fragments bring their own brackets and, in
// English, the leading space.
constexpr Sentence kVersionBoth{"（版本%1，版本号%2）", " (version %1, version code %2)"};
constexpr Sentence kVersionName{"（版本%1）", " (version %1)"};
constexpr Sentence kVersionCode{"（版本号%1）", " (version code %1)"};
constexpr Sentence kManifestUnreadable{
    "无法读取%1的AndroidManifest.xml（%2），仍按所选装入，但不知道它的包名和它要求的权限。",
    "The AndroidManifest.xml of %1 cannot be read (%2); it is added as chosen, but its package "
    "name and the permissions it asks for are unknown."};
// The manifest reasons go inside the brackets of kManifestUnreadable, which is why they have
// neither a capital nor a full stop.
constexpr Sentence kNotCompiledXml{"不是编译后的二进制XML", "it is not compiled binary XML"};
constexpr Sentence kManifestDamaged{"文件已损坏", "the file is damaged"};
constexpr Sentence kNoManifest{"没有带包名的manifest元素",
                               "it has no manifest element with a package name"};
constexpr Sentence kManifestTooLarge{"内容多得不像清单文件",
                                     "it holds more than any manifest does"};
constexpr Sentence kManifestNotInPackage{"包中没有这个文件或无法取出",
                                         "the package has none, or it could not be taken out"};
constexpr Sentence kLibrariesStaged{"从%1%2中取出库文件：%3。", "Took the libraries of %1%2: %3."};
constexpr Sentence kPackageInBrackets{"（%1）", " (%1)"};
constexpr Sentence kAbiPlaced{"%1的%2放入%3", "%1's %2 into %3"};
constexpr Sentence kLibrariesLeftInPackage{
    "%1%2的库文件未压缩地存放在包中，由系统直接从包中加载，不需要取出。",
    "The libraries of %1%2 are stored uncompressed for loading straight from the package; "
    "none needs taking out."};
constexpr Sentence kLibrariesUnsuitable{
    "%1中的库文件（%2）都不适合这个ROM的处理器，没有放入。",
    "None of the libraries in %1 (%2) suits this ROM's processor; none was put in."};
constexpr Sentence kLibraryNameTaken{
    "已有要放入的%1（用户选择的或另一个应用程序的），没有放入%2中的这个库文件。",
    "%1 is taken already (by a chosen library or another application's); the library of "
    "that name in %2 was left out."};
constexpr Sentence kLibraryKeptFromRom{
    "ROM中已有%1，保留ROM自带的库文件，没有换成%2中的同名文件。",
    "The ROM already has %1; its own library was kept instead of the one of that name in %2."};
constexpr Sentence kLibraryKeptFromRomNoPackage{
    "ROM中已有%1，保留ROM自带的库文件，没有换成应用程序中的同名文件。",
    "The ROM already has %1; its own library was kept instead of an application's of that name."};
constexpr Sentence kLibrariesNotExtracted{"从%1中取出库文件失败。",
                                          "Taking the libraries out of %1 failed."};
constexpr Sentence kLibrariesNotExtractedCode{
    "从%1中取出库文件失败，错误码：%2", "Taking the libraries out of %1 failed, error code: %2"};

// The check of a new package: what holds, then what recovery or the user must know.
constexpr Sentence kCheckHead{"检查新ROM包%1：", "Check of the new ROM package %1:"};
// Then joins sentences with nothing between them, so the English of this and the next sentence
// starts with a space. Chinese needs none.
constexpr Sentence kCheckHolds{"%1。", " %1."};
constexpr Sentence kCheckProblems{"警告：%1。", " Warning: %1."};
constexpr Sentence kNotListed{"无法列出新包的内容，没有检查",
                              "the new package could not be listed, so it was not checked"};
constexpr Sentence kHasUpdateBinary{"有update-binary", "it has its update-binary"};
constexpr Sentence kNoUpdateBinary{"缺少%1，recovery无法刷入",
                                   "%1 is missing, so recovery cannot install it"};
// The number in place 1 also picks the English words: 1 gives "the 1 added file is in it at its
// size", 3 gives "the 3 added files are in it at their size".
constexpr Sentence kStagedPresent{
    "添加的%1个文件都在且大小相符",
    "the %1 added %{1|file is|files are} in it at %{1|its|their} size"};
constexpr Sentence kStagedMissing{"添加的文件不在包中或大小不符：%1",
                                  "added files missing or of another size: %1"};
constexpr Sentence kRemovedGone{"清除的%1项都已不在包中",
                                "the %1 removed %{1|entry is|entries are} gone"};
constexpr Sentence kRemovedPresent{"清除的条目仍在包中：%1", "removed entries still in it: %1"};
constexpr Sentence kMethodsFine{"压缩方式都是Store或Deflate", "every entry is stored or deflated"};
constexpr Sentence kEncrypted{"加密", "encrypted"};
// %2 is either a method's name as given or the sentence kEncrypted, which is translated along with
// the line.
constexpr Sentence kEntryAndMethod{"%1（%2）", "%1 (%2)"};
constexpr Sentence kMethodsBad{"有recovery读不了的压缩方式或加密：%1",
                               "entries recovery cannot read (method or encryption): %1"};
constexpr Sentence kSizesFine{"条目和包都小于4GB", "entries and package are under 4 GB"};
constexpr Sentence kEntriesOversized{"有超过4GB的条目（recovery不支持zip64）：%1",
                                     "entries over 4 GB (recovery does not read zip64): %1"};
constexpr Sentence kPackageOversized{"新包超过4GB（recovery不支持zip64）",
                                     "the new package is over 4 GB (recovery does not read zip64)"};
constexpr Sentence kSignatureVoid{
    "原包带有整包签名，改动后签名已失效：刷入前请重新签名，或在recovery中关闭签名校验",
    "the chosen package was signed as a whole and the change voids that signature: sign it "
    "again, or turn signature checks off in recovery, before installing"};
constexpr Sentence kSignatureHolds{"原包的整包签名仍然有效",
                                   "the chosen package's whole-file signature still holds"};

// Text returns a reference to the temporary Said. Without std::move the optional would copy it;
// the move is complete before the temporary dies at the end of the return statement.
Line ListEntryAbsent(const JobEvent& event) {
    return std::move(Said(kListEntryAbsent).Text(event.Subject).Text(event.Detail));
}

// Callers add this part even when Detail is empty. Leaving it out would shift the parts after it:
// in LibrariesStaged the list would land in %2 instead of %3.
Said PackageNameOf(const JobEvent& event) {
    return Maybe(event.Detail.empty()
                     ? std::nullopt
                     : std::optional<Said>(std::move(Said(kPackageInBrackets).Text(event.Detail))));
}

Line ApplicationRead(const JobEvent& event) {
    // Items holds the version name first and the version code second. Either may be absent or
    // empty, and both cases are treated alike.
    const std::string name = event.Items.size() > 0 ? event.Items[0] : "";
    const std::string code = event.Items.size() > 1 ? event.Items[1] : "";
    std::optional<Said> version;
    // Name "1.2" with code "12" gives " (version 1.2, version code 12)", the name alone " (version
    // 1.2)", the code alone " (version code 12)". With neither, version stays empty.
    if (!name.empty() && !code.empty()) {
        version = std::move(Said(kVersionBoth).Text(name).Text(code));
    } else if (!name.empty()) {
        version = std::move(Said(kVersionName).Text(name));
    } else if (!code.empty()) {
        version = std::move(Said(kVersionCode).Text(code));
    }
    return std::move(
        Said(kApplicationRead).Text(event.Subject).Text(event.Detail).Nested(Maybe(version)));
}

// Returns a reference to one of the constants above. Said keeps only a pointer to its sentence, so
// a Sentence built locally here would dangle by the time the line is rendered.
const Sentence& ManifestProblemSaid(ManifestProblem problem) {
    switch (problem) {
        case ManifestProblem::NotCompiledXml:
            return kNotCompiledXml;
        case ManifestProblem::NoManifest:
            return kNoManifest;
        case ManifestProblem::TooLarge:
            return kManifestTooLarge;
        case ManifestProblem::NotInPackage:
            return kManifestNotInPackage;
        // Damaged leaves the switch and shares the final return, which also answers for a value
        // outside the enum. Having no default lets a compiler warn when a new problem has no case.
        case ManifestProblem::Damaged:
            break;
    }
    return kManifestDamaged;
}

Line ManifestUnreadable(const JobEvent& event) {
    // The reason is nested as a sentence, not added as text, so that it is rendered in the same
    // language as the line around it.
    return std::move(Said(kManifestUnreadable)
                         .Text(event.Subject)
                         .Nested(Said(ManifestProblemSaid(event.Manifest))));
}

Line LibrariesStaged(const JobEvent& event) {
    std::vector<Said> placed;
    for (const PlacedAbi& abi : event.Placed) {
        // The order of the calls matters here too: the ABI fills %1, its library names %2 and the
        // folder they go to %3. Each ABI gives one such piece, and the pieces are then joined into
        // a single part.
        placed.push_back(
            std::move(Said(kAbiPlaced).Text(abi.Abi).Nested(NameList(abi.Names)).Text(abi.Folder)));
    }
    return std::move(Said(kLibrariesStaged)
                         .Text(event.Subject)
                         .Nested(PackageNameOf(event))
                         .Nested(Joined(std::move(placed), kSemicolonJoin)));
}

Line LibrariesLeftInPackage(const JobEvent& event) {
    return std::move(
        Said(kLibrariesLeftInPackage).Text(event.Subject).Nested(PackageNameOf(event)));
}

Line LibrariesUnsuitable(const JobEvent& event) {
    Said said(kLibrariesUnsuitable);
    said.Text(event.Subject).Nested(AllNames(event.Items));
    // A named local is moved into the returned optional by the language itself, so this form needs
    // no std::move.
    return said;
}

Line LibraryNameTaken(const JobEvent& event) {
    // Here Subject is the library and Detail the package it came from. In LibrariesStaged Subject
    // is the package, so the meaning of these fields depends on the kind of event.
    return std::move(Said(kLibraryNameTaken).Text(event.Subject).Text(event.Detail));
}

Line LibraryKeptFromRom(const JobEvent& event) {
    // Without a package name the usual sentence would end in "the one of that name in" and nothing
    // after it, so a sentence with no second place is used.
    if (event.Detail.empty())
        return std::move(Said(kLibraryKeptFromRomNoPackage).Text(event.Subject));
    return std::move(Said(kLibraryKeptFromRom).Text(event.Subject).Text(event.Detail));
}

Line LibrariesNotExtracted(const JobEvent& event) {
    // An exit code of 0 means there is no code worth showing, since "error code: 0" would read
    // like success. A code of 2 gives the longer sentence ending in "error code: 2".
    if (event.ExitCode == 0) return std::move(Said(kLibrariesNotExtracted).Text(event.Subject));
    Said said(kLibrariesNotExtractedCode);
    said.Text(event.Subject).Number(event.ExitCode);
    return said;
}

// Sorts each finding into holds or problems. The order of the checks here is the order in which
// the reader sees them. OutputCheck calls this only when the package could be listed.
void ListedChecks(const OutputCheckResult& check, std::vector<Said>& holds,
                  std::vector<Said>& problems) {
    if (check.HasUpdateBinary) {
        holds.emplace_back(kHasUpdateBinary);
    } else {
        problems.push_back(std::move(Said(kNoUpdateBinary).Text(kUpdateBinaryEntry)));
    }
    // Three outcomes: 3 files added and none missing is a finding that holds; any missing file is
    // a problem that names the missing ones and drops the count; nothing added and nothing missing
    // says nothing, which avoids "the 0 added files are in it".
    if (check.StagedCount > 0 && check.StagedMissing.empty()) {
        holds.push_back(std::move(Said(kStagedPresent).Number(check.StagedCount)));
    } else if (!check.StagedMissing.empty()) {
        problems.push_back(std::move(Said(kStagedMissing).Nested(NameList(check.StagedMissing))));
    }
    // Works like the added files, the other way round: an entry that is still present is the
    // problem, and a job that removed nothing gets no remark.
    if (check.RemovedCount > 0 && check.RemovedPresent.empty()) {
        holds.push_back(std::move(Said(kRemovedGone).Number(check.RemovedCount)));
    } else if (!check.RemovedPresent.empty()) {
        problems.push_back(std::move(Said(kRemovedPresent).Nested(NameList(check.RemovedPresent))));
    }
    if (check.UnsupportedMethods.empty()) {
        holds.emplace_back(kMethodsFine);
    } else {
        std::vector<Said> entries;
        for (const auto& [entry, method] : check.UnsupportedMethods) {
            Said named(kEntryAndMethod);
            named.Text(entry);
            // An empty method marks an entry listed here because it is encrypted, so the word for
            // that takes the place of a method name.
            if (method.empty()) {
                named.Nested(Said(kEncrypted));
            } else {
                named.Text(method);
            }
            entries.push_back(std::move(named));
        }
        problems.push_back(std::move(Said(kMethodsBad).Nested(NameList(std::move(entries)))));
    }
    // The good finding covers entries and package together, so it needs both to be within bounds.
    // The two problems are independent and can both appear.
    if (check.OversizedEntries.empty() && !check.PackageOversized) {
        holds.emplace_back(kSizesFine);
    } else {
        if (!check.OversizedEntries.empty()) {
            problems.push_back(
                std::move(Said(kEntriesOversized).Nested(NameList(check.OversizedEntries))));
        }
        if (check.PackageOversized) problems.emplace_back(kPackageOversized);
    }
}

// Serves all three kinds of check event. The wording follows the result alone; whether the line
// looks plain, like a warning or like a failure comes from the table in RomEntries.
Line OutputCheck(const JobEvent& event) {
    const OutputCheckResult check = event.Check.value_or(OutputCheckResult{});
    std::vector<Said> holds;
    std::vector<Said> problems;
    // Without a listing there is nothing to judge the entries by, so the only remark about the
    // contents is that they were not checked.
    if (!check.Listed) {
        problems.emplace_back(kNotListed);
    } else {
        ListedChecks(check, holds, problems);
    }
    // The signature does not depend on the listing, so it is judged in either case. A voided
    // signature takes precedence over a signed source, and a source without a signature gets no
    // remark.
    if (check.SignatureInvalidated) {
        problems.emplace_back(kSignatureVoid);
    } else if (check.SourceSigned) {
        holds.emplace_back(kSignatureHolds);
    }
    Said line(kCheckHead);
    line.Text(event.Subject);
    // An empty group is left out whole, so no bare " ." or " Warning: ." appears. Findings that
    // hold are joined by commas. Problems are joined by semicolons because several of them contain
    // commas, as in "is missing, so recovery cannot install it".
    if (!holds.empty())
        line.Then(std::move(Said(kCheckHolds).Nested(Joined(std::move(holds), kCommaJoin))));
    if (!problems.empty()) {
        line.Then(
            std::move(Said(kCheckProblems).Nested(Joined(std::move(problems), kSemicolonJoin))));
    }
    return line;
}

}  // namespace

// Ties each event kind to its look and its builder. The three output checks share a builder and
// differ only in look. A new kind of line from this file needs a row here as well as a function.
std::vector<LineEntry> RomEntries() {
    return {
        {K::ListEntryAbsent, L::Plain, ListEntryAbsent},
        {K::ApplicationRead, L::Plain, ApplicationRead},
        {K::ManifestUnreadable, L::Warning, ManifestUnreadable},
        {K::LibrariesStaged, L::Plain, LibrariesStaged},
        {K::LibrariesLeftInPackage, L::Plain, LibrariesLeftInPackage},
        {K::LibrariesUnsuitable, L::Warning, LibrariesUnsuitable},
        {K::LibraryNameTaken, L::Warning, LibraryNameTaken},
        {K::LibraryKeptFromRom, L::Warning, LibraryKeptFromRom},
        {K::LibrariesNotExtracted, L::Failure, LibrariesNotExtracted},
        {K::OutputCheckPassed, L::Plain, OutputCheck},
        {K::OutputCheckWarned, L::Warning, OutputCheck},
        {K::OutputCheckFailed, L::Failure, OutputCheck},
    };
}

}  // namespace tolvin::lines
