#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/rom_contents.h"

namespace tolvin {

// A removal list ("debloat list"): the pre-installed applications to take out of every ROM
// package of a batch, kept in a plain text file that ROM builders write and share.
//
//   # comment lines start with "#"; blank lines are skipped
//   system/app/Browser              an application by its folder
//   system/app/Email.apk            ... or by its package file
//   system/app/Maps/Maps.apk        ... also inside its own folder
//   system/priv-app/Calendar
//
// UTF-8, one entry a line, LF or CR LF, blanks around an entry ignored, a leading "/" too.
// Every form names the application as a whole, so one list fits ROMs of both layouts: an
// application named Email in system/app is the file system/app/Email.apk (with its .odex)
// and the folder system/app/Email/, whichever of them a ROM has.

// One line of a list file that carries something: its 1-based number and its text, trimmed.
struct ListLine {
    int Number = 0;
    std::string Text;
};

// The lines of a one-item-a-line text that are neither blank nor comments, trimmed of blanks
// and of a carriage return; a UTF-8 byte order mark at the start is skipped.
std::vector<ListLine> ReadListLines(std::string_view text);

// Where pre-installed applications live, as the list names them: the system partition's
// folders, and those of the product and system_ext partitions newer devices keep apart.
inline constexpr std::string_view kApplicationAreas[] = {
    "system/app",  "system/priv-app",     "product/app",
    "product/priv-app", "system_ext/app", "system_ext/priv-app"};

// The application an entry names: its area ("system/app", "product/priv-app", ...) and its
// name (the folder name, or the package file's name without ".apk").
struct ApplicationRef {
    std::string Area;
    std::string Name;
    bool operator==(const ApplicationRef&) const = default;
};

// The application a list entry names, or nothing when the entry is not one of the forms
// above (another folder, a deeper path, an empty name, "." or "..").
std::optional<ApplicationRef> ApplicationNamedBy(std::string_view entry);

// Why a line of a list was not taken.
enum class ListLineProblem {
    NotUtf8,
    NotAnApplication,  // not in one of the application areas in one of the forms
};

struct RejectedLine {
    ListLine Line;
    ListLineProblem Problem;
};

struct DebloatList {
    std::vector<std::string> Entries;  // as written, without a leading or trailing "/"
    std::vector<RejectedLine> Rejected;
};

DebloatList ParseDebloatList(std::string_view text);

// The text of a list holding entries, with a comment line at its top. Nothing when an entry
// could not be read back as it stands (a line break in it, blanks around it, a leading "#").
std::optional<std::string> FormatDebloatList(const std::vector<std::string>& entries);

// Reads a list file; nothing when the file cannot be read.
std::optional<DebloatList> LoadDebloatList(const std::string& path);

// Writes a list file, replacing path only once the whole text is written. False when an
// entry cannot be written as a line or the file cannot be written.
bool SaveDebloatList(const std::string& path, const std::vector<std::string>& entries);

// What a list means for one ROM package.
struct ListRemovals {
    // The archive entries to remove, in path order: a package file (its ".odex" goes with it)
    // and an application's folder (everything below it goes with it). A folder counts as an
    // application's only when it holds a package file directly, as the rebuild requires.
    std::vector<std::string> Remove;
    // The list entries this ROM has no application for, in list order.
    std::vector<std::string> Absent;
};

// Applies list to a ROM package's files as its listing gave them. Pure: the same files and
// list give the same answer for every ROM of a batch.
ListRemovals PlanListRemovals(const RomContents& rom, const std::vector<std::string>& list);

}  // namespace tolvin
