/*
 * Turns a job event into its log line by looking up the entry for the event's kind in a table,
 * gathered from the four topic lists on first use and then shared by all lookups.
 */
#include "services/event_lines.h"

#include <array>
#include <cstdlib>

namespace tolvin {
namespace {

// Holds only while ScanDone is the last kind and the kinds count up from 0, since a kind's value
// is its index in the table.
constexpr auto kKindCount = static_cast<std::size_t>(JobEventKind::ScanDone) + 1;

// Every topic's entries, found by kind.
const std::array<LineEntry, kKindCount>& Entries() {
    static const auto entries = [] {
        std::array<LineEntry, kKindCount> byKind{};
        std::array<bool, kKindCount> present{};
        for (auto topic : {lines::JobEntries, lines::RomEntries, lines::ImageEntries,
                           lines::InstallEntries}) {
            for (const LineEntry& entry : topic()) {
                const auto at = static_cast<std::size_t>(entry.Kind);
                byKind[at] = entry;
                present[at] = true;
            }
        }
        // A kind without an entry is a mistake of this program's, found by its tests first.
        for (bool found : present) {
            if (!found) std::abort();
        }
        return byKind;
    }();
    return entries;
}

}  // namespace

const LineEntry& EntryFor(JobEventKind kind) {
    return Entries()[static_cast<std::size_t>(kind)];
}

std::optional<Said> SaidFor(const JobEvent& event) {
    const LineEntry& entry = EntryFor(event.Kind);
    // An entry without a Say function has no text, so LineFor gives no line for that kind either.
    if (entry.Say == nullptr) return std::nullopt;
    return entry.Say(event);
}

std::optional<std::string> LineFor(const JobEvent& event) {
    if (auto said = SaidFor(event)) return InSource(*said);
    return std::nullopt;
}

LineLook LookOf(JobEventKind kind) {
    return EntryFor(kind).Look;
}

}  // namespace tolvin
