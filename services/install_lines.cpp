// The lines of the proof of install: one verdict per ROM.
#include <cstdio>

#include "services/event_lines.h"
#include "services/line_parts.h"

namespace tolvin::lines {
namespace {

using K = JobEventKind;
using L = LineLook;
using Line = std::optional<Said>;

// The functions below fill the placeholders once for both languages, so each number must mean the
// same thing in both texts. Nothing separates %5 from the bracket, because the notes clause that
// goes there brings its own "; ".
constexpr Sentence kProven{
    "安装校验：%1在模拟的recovery中安装结果符合预期（添加%2个，清除%3个，未改动%4个）%5，用时%6。",
    "Install proof: %1 installs as expected in an emulated recovery (%2 added, %3 removed, %4 "
    "untouched)%5, in %6."};
constexpr Sentence kProvenNotes{"；%1条说明见报告", "; %1 %{1|note|notes} in the report"};
constexpr Sentence kFailed{
    "安装校验失败：%1在模拟的recovery中%2（用时%3）。没有保存这个新包，NewRom中原有的同名文件保持不变。",
    "Install proof failed: in an emulated recovery %1 %2 (in %3). The new package was not "
    "kept; an earlier file of its name in NewRom stays as it was."};
constexpr Sentence kNotEmulated{"安装校验：%1无法在电脑上模拟安装：%2（用时%3）。",
                                "Install proof: %1 cannot be installed in emulation: %2 (%3)."};
constexpr Sentence kNoRoom{
    "安装校验：磁盘空间不足，跳过%1的模拟安装（需要约%2，只有%3）。",
    "Install proof: not enough disk space to install %1 in emulation (about %2 needed, %3 "
    "free); skipped."};

// Gives one decimal, so 12.34 becomes "12.3 s". The unit is part of the text and reads the same in
// both languages.
std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// The calls follow the placeholder numbers: name, added, removed, untouched, notes, time.
// Reordering them would put counts under the wrong words.
Line Proven(const JobEvent& event) {
    // The clause is built only for a positive count, so a proof without notes never says "0
    // notes".
    Said notes = Maybe(event.Notes > 0 ? std::optional<Said>(std::move(
                                             Said(kProvenNotes).Number(event.Notes)))
                                       : std::nullopt);
    // The new package's name is preferred, with the ROM's own name standing in when Output is
    // empty. std::move lets the finished temporary be moved into the returned Line before it dies.
    return std::move(Said(kProven)
                         .Text(event.Output.empty() ? event.Subject : event.Output)
                         .Number(event.Added)
                         .Number(event.Removed)
                         .Number(event.Untouched)
                         .Nested(std::move(notes))
                         .Text(SecondsText(event.Seconds)));
}

// Detail lands in the middle of the sentence, right after the file name, so it has to read as its
// predicate.
Line Failed(const JobEvent& event) {
    return std::move(
        Said(kFailed).Text(event.Subject).Text(event.Detail).Text(SecondsText(event.Seconds)));
}

// Here Detail follows a colon and so reads as a reason on its own, unlike in Failed.
Line NotEmulated(const JobEvent& event) {
    return std::move(Said(kNotEmulated)
                         .Text(event.Subject)
                         .Text(event.Detail)
                         .Text(SecondsText(event.Seconds)));
}

// Needed space goes in before free space; the sentence relies on that order to tell the two sizes
// apart.
Line NoRoom(const JobEvent& event) {
    return std::move(Said(kNoRoom)
                         .Text(event.Subject)
                         .Text(SizeText(event.NeedBytes))
                         .Text(SizeText(event.FreeBytes)));
}

}  // namespace

// Only a failed proof has the Failure look. The two outcomes that reach no verdict on the package
// are warnings.
std::vector<LineEntry> InstallEntries() {
    return {
        {K::InstallProven, L::Plain, Proven},
        {K::InstallFailed, L::Failure, Failed},
        {K::InstallNotEmulated, L::Warning, NotEmulated},
        {K::InstallNoRoom, L::Warning, NoRoom},
    };
}

}  // namespace tolvin::lines
