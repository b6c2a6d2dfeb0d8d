// The events of ROMs worked on side by side, put back into the batch's order for those who
// write one line after another.
#include "services/rom_ordered_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

// An event written as "<rom><letter>": the ROM it belongs to (0: the job's own) and a name;
// "e" is the ROM's end.
JobEvent Event(const std::string& code) {
    const int rom = code[0] - '0';
    JobEvent event{code[1] == 'e' ? JobEventKind::RomEnded : JobEventKind::EntryRemoved, code};
    event.Rom = rom;
    return event;
}

std::vector<std::string> Released(const std::vector<std::string>& happened) {
    std::vector<std::string> released;
    RomOrderedEvents order([&released](const JobEvent& event) { released.push_back(event.Subject); });
    for (const auto& code : happened) order.Take(Event(code));
    return released;
}

TEST(RomOrderedEvents, EachRomComesInOnePieceInTheBatchsOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> happened;
        std::vector<std::string> released;
    };
    const std::vector<Case> cases = {
        {"one at a time passes as it comes",
         {"0a", "1a", "1e", "2a", "2e", "0z"},
         {"0a", "1a", "1e", "2a", "2e", "0z"}},
        {"a later ROM waits for the one before it",
         {"1a", "2a", "2b", "1b", "1e", "2c", "2e"},
         {"1a", "1b", "1e", "2a", "2b", "2c", "2e"}},
        {"a later ROM that ended first comes whole after the first",
         {"1a", "2a", "2e", "3a", "1e", "3e"},
         {"1a", "1e", "2a", "2e", "3a", "3e"}},
        {"several ended ones come one after the other",
         {"3a", "3e", "2a", "2e", "1a", "1e"},
         {"1a", "1e", "2a", "2e", "3a", "3e"}},
        {"a late event of a ROM whose lines are out passes, never lost",
         {"1a", "1e", "2a", "1z", "2e"},
         {"1a", "1e", "2a", "1z", "2e"}},
        {"the job's own event after a stop lets everything waiting out first, in order",
         {"1a", "3a", "2a", "0z"},
         {"1a", "2a", "3a", "0z"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Released(c.happened), c.released) << c.name;
}

}  // namespace
}  // namespace tolvin
