/*
 * Builds the parts that log lines share, as Said values made from Sentence pairs of a Chinese and
 * an English wording. Functions that may have nothing to say return an empty optional, which Maybe
 * turns into the blank kNothing so that it can still fill a place in a sentence. Name lists and
 * joined sentences go through the same List call with different separators.
 */
#include "services/line_parts.h"

namespace tolvin::lines {

// The extern declarations in the header give these constants external linkage. constinit has them
// ready before any dynamic initialiser runs, in whichever file.
constinit const Sentence kInBrackets{"（%1）", " (%1)"};
constinit const Sentence kCommaJoin{"，", ", "};
constinit const Sentence kSemicolonJoin{"；", "; "};
constinit const Sentence kNothing{"", ""};

namespace {
constexpr Sentence kNameJoin{"、", ", "};
constexpr Sentence kManyNames{"%1等%2个", "%1 and others, %2 in all"};
constexpr Sentence kOneName{"%1", "%1"};
constexpr Sentence kDiskFull{"（磁盘空间不足）", " (the disk is full)"};
constexpr Sentence kArchiverWords{"（7-Zip：%1）", " (7-Zip: %1)"};
}  // namespace

Said Maybe(std::optional<Said> said) {
    return said ? std::move(*said) : Said(kNothing);
}

std::optional<Said> InBrackets(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::move(Said(kInBrackets).Text(text));
}

namespace {
std::vector<Said> Names(const std::vector<std::string>& names) {
    std::vector<Said> said;
    for (const auto& name : names) said.push_back(std::move(Said(kOneName).Text(name)));
    return said;
}
}  // namespace

Said NameList(const std::vector<std::string>& names) {
    return NameList(Names(names));
}

Said NameList(std::vector<Said> names) {
    constexpr std::size_t kShown = 3;
    // Taken before the erase below, because the line gives the full number: five names read "a, b,
    // c and others, 5 in all".
    const auto count = static_cast<std::int64_t>(names.size());
    if (names.size() <= kShown) return std::move(Said(kOneName).List(std::move(names), kNameJoin));
    names.erase(names.begin() + kShown, names.end());
    Said many(kManyNames);
    many.List(std::move(names), kNameJoin).Number(count);
    return many;
}

Said AllNames(const std::vector<std::string>& names) {
    return std::move(Said(kOneName).List(Names(names), kNameJoin));
}

Said Joined(std::vector<Said> parts, const Sentence& separator) {
    return std::move(Said(kOneName).List(std::move(parts), separator));
}

std::optional<Said> ArchiverSays(std::string_view words) {
    if (words.empty()) return std::nullopt;
    // A cause a user can do something about, in words of ours.
    if (ArchiverFoundDiskFull(words)) return Said(kDiskFull);
    return std::move(Said(kArchiverWords).Text(words));
}

// Either sign is enough: 28 is ENOSPC on Linux, and the other text is its usual message.
bool ArchiverFoundDiskFull(std::string_view words) {
    return words.find("errno=28") != std::string_view::npos ||
           words.find("No space left on device") != std::string_view::npos;
}

// Sizes as a person reads them: KiB below a MiB, MiB with one decimal above.
std::string SizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // KiB round up, so 1 byte shows as 1 KiB and one byte short of a MiB as 1024 KiB.
    if (bytes < kMiB) return std::to_string((bytes + 1023) / 1024) + " KiB";
    const std::uint64_t tenths = (bytes * 10 + kMiB / 2) / kMiB;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

}  // namespace tolvin::lines
