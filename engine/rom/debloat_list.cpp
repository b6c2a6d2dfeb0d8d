/*
 * Reads a hand-written list of pre-installed applications, writes such lists back, and works out
 * which of a ROM's files the list removes. Text is split into numbered lines, then each line is
 * either kept as a normalized entry or rejected with a reason. Parsing and planning both ask
 * ApplicationNamedBy what an entry means, so an entry the parser keeps is one the planner can look
 * up. Loading and saving wrap the parser and the formatter in file access. The functions share no
 * state between calls; the planner takes the entries and the ROM's contents as arguments.
 */
#include "engine/rom/debloat_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"

namespace tolvin {

namespace {

// A list is a hand-written text; anything larger is no list, and reading must end.
constexpr std::size_t kListFileLimit = 16 * 1024 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// These lines start with "#", so ReadListLines skips them when a saved list is loaded again.
constexpr std::string_view kListHeader =
    "# Tolvin removal list: one pre-installed application a line, named by its folder\n"
    "# (system/app/Browser) or its package file (system/app/Browser.apk); system/priv-app,\n"
    "# product/app, product/priv-app, system_ext/app and system_ext/priv-app too.\n";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Carriage returns go as well, so a list with CRLF line ends reads like one with LF. The result is
// a view into the caller's text and lives no longer than it.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The lead byte's high bits give the sequence length, and each following byte adds six bits. For
// C3 A9 the lead leaves 3, and (3 << 6) | 0x29 makes 0xE9, which is accepted as it is at least
// 0x80.
bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned int codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, before the loop below could read
        // past it.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and values past Unicode are not UTF-8.
        constexpr unsigned int kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // kSmallest is indexed by length: C0 80 decodes to 0, below the 0x80 a two-byte form must
        // reach, so it is refused.
        if (codePoint < kSmallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// An entry as written, without the blanks and slashes around it ("/system/app/X/ ").
std::string_view WithoutOuterSlashes(std::string_view entry) {
    while (!entry.empty() &&
           (entry.front() == '/' || IsBlank(entry.front()) || entry.front() == '\r'))
        entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == '/' || IsBlank(entry.back()) || entry.back() == '\r'))
        entry.remove_suffix(1);
    return entry;
}

bool IsApkName(std::string_view name) {
    return LowerAscii(ExtensionOf(name)) == ".apk";
}

// An empty name, "." or ".." would make a removal path mean the area itself or its parent instead
// of one application.
bool UsableName(std::string_view name) {
    return !name.empty() && name != "." && name != "..";
}

// The area an archive path lies in and the rest of it after the area's "/".
std::optional<std::pair<std::string_view, std::string_view>> SplitArea(std::string_view path) {
    for (const auto area : kApplicationAreas) {
        // The strict size comparison keeps path[area.size()] in range, and the slash test keeps
        // "system/apple" out of an area "system/app". The rest may be empty, so callers check the
        // name themselves.
        if (path.size() > area.size() && path.substr(0, area.size()) == area &&
            path[area.size()] == '/') {
            return std::make_pair(area, path.substr(area.size() + 1));
        }
    }
    return std::nullopt;
}

std::string Key(const ApplicationRef& ref) {
    return ref.Area + "/" + ref.Name;
}

}  // namespace

// Blank and comment lines are counted though not returned, so the numbers, from 1, match what a
// text editor shows.
std::vector<ListLine> ReadListLines(std::string_view text) {
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    std::vector<ListLine> lines;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = Trimmed(text.substr(0, end));
        // The last line may lack a newline; taking the whole remainder then is what ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.empty() || line.front() == '#') continue;
        lines.push_back({number, std::string(line)});
    }
    return lines;
}

// Both "system/app/Browser" and "system/app/Browser.apk" give the name Browser. With a package
// file inside a folder, as in "system/app/Browser/Other.apk", the folder's name counts, not the
// file's. Deeper paths, or a second part that is no package file, give nullopt.
std::optional<ApplicationRef> ApplicationNamedBy(std::string_view entry) {
    const auto split = SplitArea(WithoutOuterSlashes(entry));
    if (!split) return std::nullopt;
    const auto [area, rest] = *split;
    const auto slash = rest.find('/');
    std::string_view name;
    if (slash == std::string_view::npos) {
        name = IsApkName(rest) ? rest.substr(0, rest.size() - 4) : rest;
    } else {
        const auto file = rest.substr(slash + 1);
        if (file.find('/') != std::string_view::npos || !IsApkName(file) ||
            !UsableName(file.substr(0, file.size() - 4))) {
            return std::nullopt;
        }
        name = rest.substr(0, slash);
    }
    if (!UsableName(name)) return std::nullopt;
    return ApplicationRef{std::string(area), std::string(name)};
}

DebloatList ParseDebloatList(std::string_view text) {
    DebloatList list;
    std::set<std::string> seen;
    for (auto& line : ReadListLines(text)) {
        const std::string normal = NormalizedEntry(line.Text);
        if (!IsValidUtf8(line.Text)) {
            list.Rejected.push_back({std::move(line), ListLineProblem::NotUtf8});
        } else if (!ApplicationNamedBy(normal)) {
            list.Rejected.push_back({std::move(line), ListLineProblem::NotAnApplication});
        } else {
            std::string entry(WithoutOuterSlashes(normal));
            // Repeats are dropped without being reported as rejected, and the first one keeps its
            // place. They are compared as entry text, not by the application they name.
            if (seen.insert(entry).second) list.Entries.push_back(std::move(entry));
        }
    }
    return list;
}

// One unsuitable entry refuses the whole list. "/system/app/Foo" would read back without its
// leading slash, so it fails the comparison; an entry starting with "#" would yield no line at
// all.
std::optional<std::string> FormatDebloatList(const std::vector<std::string>& entries) {
    std::string text(kListHeader);
    for (const auto& entry : entries) {
        // Only what reads back as this very entry.
        const auto lines = ReadListLines(entry);
        const auto parsed = ParseDebloatList(entry);
        if (lines.size() != 1 || lines.front().Text != entry || parsed.Entries.size() != 1 ||
            parsed.Entries.front() != entry) {
            return std::nullopt;
        }
        text.append(entry).append("\n");
    }
    return text;
}

// nullopt means the file could not be opened or read, or is over the limit; an empty file gives an
// empty list.
std::optional<DebloatList> LoadDebloatList(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A negative count is caught first, because cast to size_t it would become huge. The size
        // is tested before appending, so text never grows past the limit, while a file of exactly
        // that size still passes.
        if (got < 0 || text.size() + static_cast<std::size_t>(got) > kListFileLimit) ok = false;
        if (got <= 0 || !ok) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return ParseDebloatList(text);
}

// Entries are formatted before any file is touched, and the text reaches path by a rename, so a
// failed write does not leave a half-written list there.
bool SaveDebloatList(const std::string& path, const std::vector<std::string>& entries) {
    const auto text = FormatDebloatList(entries);
    if (!text) return false;
    const std::string temporary = TemporaryNameBeside(path);
    if (WriteWholeFile(temporary, *text) && RenameReplacing(temporary, path)) return true;
    RemoveOwnWorkFile(temporary);
    return false;
}

// Two passes over the files are needed: a folder's library may come before its package file, so
// the application folders must be known before any removal is chosen. "system/app/Foo/Foo.apk" and
// "system/app/Foo/lib/x.so" both lead to the single removal "system/app/Foo".
ListRemovals PlanListRemovals(const RomContents& rom, const std::vector<std::string>& list) {
    // Each application the list names, by its key; several entries may name one application.
    std::map<std::string, bool> wanted;  // key -> found in this ROM
    for (const auto& entry : list) {
        if (auto ref = ApplicationNamedBy(entry)) wanted.emplace(Key(*ref), false);
    }
    // The folders that hold a package file directly: an application's own folder.
    std::set<std::string, std::less<>> applicationFolders;
    for (const auto& [path, size] : rom.Files()) {
        const auto split = SplitArea(path);
        if (!split) continue;
        const auto rest = split->second;
        const auto slash = rest.find('/');
        if (slash != std::string_view::npos &&
            rest.find('/', slash + 1) == std::string_view::npos &&
            IsApkName(rest.substr(slash + 1))) {
            // The prefix kept from path is the area with its slash, so this spells the folder just
            // as removal is spelled below; the lookup there depends on it.
            applicationFolders.insert(std::string(path.substr(0, path.size() - rest.size())) +
                                      std::string(rest.substr(0, slash)));
        }
    }
    ListRemovals plan;
    std::set<std::string> planned;
    for (const auto& [path, size] : rom.Files()) {
        const auto split = SplitArea(path);
        if (!split) continue;
        const auto [area, rest] = *split;
        const auto slash = rest.find('/');
        // A package file is removed by itself (with its ".odex"), a file below an application's
        // folder with the whole folder; a file named like a folder ("system/app/Notes") alone.
        std::string_view name;
        std::string removal;
        if (slash == std::string_view::npos) {
            const bool packageFile = IsApkName(rest);
            name = packageFile ? rest.substr(0, rest.size() - 4) : rest;
            removal = path;
        } else {
            name = rest.substr(0, slash);
            removal = std::string(area) + "/" + std::string(name);
            // A folder without a package file directly in it is left alone, and does not mark its
            // entry as found.
            if (!applicationFolders.count(removal)) continue;
        }
        if (!UsableName(name)) continue;
        // Names must match in letter case; only the ".apk" extension is compared without regard to
        // it. A loose Foo.apk and a folder Foo in one area share a key, so one entry plans both.
        const auto found = wanted.find(Key({std::string(area), std::string(name)}));
        if (found == wanted.end()) continue;
        found->second = true;
        if (planned.insert(removal).second) plan.Remove.push_back(std::move(removal));
    }
    for (const auto& entry : list) {
        const auto ref = ApplicationNamedBy(entry);
        // The first loop added a key for every entry that names an application, so at() finds it
        // here. Entries that name none are left out of Absent.
        if (ref && !wanted.at(Key(*ref))) plan.Absent.push_back(entry);
    }
    return plan;
}

}  // namespace tolvin
