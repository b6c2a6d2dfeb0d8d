/*
 * Replays a list of partition operations, one per line, to learn how much room one partition has
 * within its group. Three maps hold the state as the lines change it: group sizes, each
 * partition's group, and partition sizes. Order matters, as a later line replaces or removes what
 * an earlier one set. The answer comes from the state after the last line.
 */
#include "engine/image/dynamic_groups.h"

#include <charconv>
#include <map>
#include <string>
#include <vector>

namespace tolvin::block {

namespace {

// The words are views into the line, so they stay usable only while its text does. Runs of blanks
// give no empty words, and the '\r' of a CRLF line is dropped as a blank.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
        if (at > start) words.push_back(line.substr(start, at - start));
    }
    return words;
}

// The whole text must be a decimal number that fits 64 bits: "12x", "-1" and an empty text give
// nothing.
std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint64_t> GroupRoomBytes(std::string_view opList, std::string_view partition) {
    std::map<std::string, std::uint64_t, std::less<>> groupSize;
    std::map<std::string, std::string, std::less<>> groupOf;
    std::map<std::string, std::uint64_t, std::less<>> partitionSize;
    while (!opList.empty()) {
        const auto end = opList.find('\n');
        const auto words = Words(opList.substr(0, end));
        // A last line without '\n' takes the rest of the list, which ends the loop.
        opList.remove_prefix(end == std::string_view::npos ? opList.size() : end + 1);
        if (words.empty()) continue;
        const std::string_view op = words[0];
        if ((op == "add_group" || op == "resize_group") && words.size() == 3) {
            if (const auto size = Number(words[2])) groupSize[std::string(words[1])] = *size;
        } else if ((op == "add" || op == "move") && words.size() == 3) {
            groupOf[std::string(words[1])] = std::string(words[2]);
        } else if (op == "resize" && words.size() == 3) {
            if (const auto size = Number(words[2])) partitionSize[std::string(words[1])] = *size;
        } else if (op == "remove" && words.size() == 2) {
            groupOf.erase(std::string(words[1]));
            partitionSize.erase(std::string(words[1]));
        } else if (op == "remove_group" && words.size() == 2) {
            groupSize.erase(std::string(words[1]));
        } else if (op == "remove_all_groups") {
            groupSize.clear();
            groupOf.clear();
        }
    }
    const auto group = groupOf.find(partition);
    if (group == groupOf.end()) return std::nullopt;
    const auto size = groupSize.find(group->second);
    if (size == groupSize.end() || size->second == 0) return std::nullopt;
    std::uint64_t others = 0;
    for (const auto& [name, ofGroup] : groupOf) {
        if (name == partition || ofGroup != group->second) continue;
        const auto taken = partitionSize.find(name);
        if (taken != partitionSize.end()) others += taken->second;
    }
    // A group of 1000 whose other partitions take 300 and 200 leaves 500. When they take 1000 or
    // more the answer is 0, which differs from nothing: the list did tell, and there is no room.
    return others >= size->second ? 0 : size->second - others;
}

}  // namespace tolvin::block
