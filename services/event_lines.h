#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/rom/job_events.h"
#include "services/sentence.h"

namespace tolvin {

// Each kind of event, once: whether it is a line, how it looks and what it says. The run log
// and the command line write the source sentence, the window its translation.
struct LineEntry {
    JobEventKind Kind;
    LineLook Look = LineLook::None;
    // What the line says; nullptr for events that are no line (a ROM starting, progress, the
    // ends and scan results). May give nothing for an event that is no line this time.
    std::optional<Said> (*Say)(const JobEvent&) = nullptr;
};

// The entry of a kind; every kind has one.
const LineEntry& EntryFor(JobEventKind kind);

// What the line of an event says, in no language yet.
std::optional<Said> SaidFor(const JobEvent& event);

// The line a user reads for an event in the program's own language, exactly as the command line
// and the run log write it; nothing for events that are not lines.
std::optional<std::string> LineFor(const JobEvent& event);

// How the line of a kind looks.
LineLook LookOf(JobEventKind kind);
inline bool IsFailure(JobEventKind kind) {
    return LookOf(kind) == LineLook::Failure;
}
inline bool IsWarning(JobEventKind kind) {
    return LookOf(kind) == LineLook::Warning;
}

// The entries of each topic, in the order of the kinds they hold.
namespace lines {
std::vector<LineEntry> JobEntries();
std::vector<LineEntry> RomEntries();
std::vector<LineEntry> ImageEntries();
std::vector<LineEntry> InstallEntries();
}  // namespace lines

}  // namespace tolvin
