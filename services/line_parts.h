#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rom/job_events.h"
#include "services/sentence.h"

namespace tolvin::lines {

// A line that names only the event's subject, and one that names nothing.
template <const Sentence& S>
std::optional<Said> Subject(const JobEvent& event) {
    return std::move(Said(S).Text(event.Subject));
}
template <const Sentence& S>
std::optional<Said> Plain(const JobEvent&) {
    return Said(S);
}

// "（…）" after a sentence; nothing for an empty text.
extern const Sentence kInBrackets;
std::optional<Said> InBrackets(std::string_view text);

// An empty text where a part of a sentence has nothing to say.
extern const Sentence kNothing;
Said Maybe(std::optional<Said> said);

// Names in a line: all of a few, the first ones of many and how many there are.
Said NameList(const std::vector<std::string>& names);
Said NameList(std::vector<Said> names);
// Every name, however many.
Said AllNames(const std::vector<std::string>& names);

// Sentences said one after another, each followed by the separator.
Said Joined(std::vector<Said> parts, const Sentence& separator);
extern const Sentence kCommaJoin;
extern const Sentence kSemicolonJoin;

// The archiver's own words after a failure line: "（7-Zip：…）", a known cause said in a
// sentence of ours ("磁盘空间不足"); nothing when it said nothing.
std::optional<Said> ArchiverSays(std::string_view words);
// Whether the archiver's words say the disk is full.
bool ArchiverFoundDiskFull(std::string_view words);

// Sizes as a person reads them: KiB below a MiB, MiB with one decimal above.
std::string SizeText(std::uint64_t bytes);

}  // namespace tolvin::lines
