/*
 * Finds the SELinux label for a path from the text of a contexts file. Parse turns each usable
 * line into an entry and puts those without regex characters at the back; LabelFor then walks from
 * the back and stops at the first entry that Matches accepts. Matches tries the cheap tests first
 * and compiles a regex only when a path gets past them, keeping the result in the entry for later
 * lookups.
 */
#include "engine/block/file_contexts.h"

#include <sstream>

namespace tolvin::block {

namespace {

constexpr std::string_view kRegexChars = ".^$?*+|[({\\";

std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// The leading text of a pattern that must appear literally at the start of every match.
std::string StemOf(const std::string& pattern) {
    // For "/system/lib(64)?/.*" the stem is "/system/lib"; for "/system/ab?" it is "/system/a",
    // because the b may be absent. A + needs its character at least once, so it takes nothing
    // away.
    const size_t meta = pattern.find_first_of(kRegexChars);
    std::string stem = pattern.substr(0, meta);
    // A quantifier right after the stem applies to its last character.
    if (meta != std::string::npos && !stem.empty() &&
        std::string_view("?*{").find(pattern[meta]) != std::string_view::npos) {
        stem.pop_back();
    }
    return stem;
}

char TypeOf(const std::string& word) {
    if (word == "--") return 'f';
    if (word.size() == 2 && word[0] == '-') return word[1];
    return 0;
}

}  // namespace

FileContexts FileContexts::Parse(std::string_view text) {
    FileContexts contexts;
    std::vector<Entry> exact;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        const auto words = Words(line);
        if (words.size() < 2 || words.size() > 3) continue;
        Entry entry;
        entry.Pattern = words[0];
        entry.Label = words.back();
        if (words.size() == 3) {
            entry.Type = TypeOf(words[1]);
            // In an entry 0 stands for any kind, so a line with an unknown type word must be
            // dropped here or it would apply to files and folders alike.
            if (entry.Type == 0) continue;
        }
        entry.Stem = StemOf(entry.Pattern);
        entry.Exact = entry.Pattern.find_first_of(kRegexChars) == std::string::npos;
        (entry.Exact ? exact : contexts.entries_).push_back(std::move(entry));
    }
    // Exact lines last, so that looking from the back finds them first.
    for (auto& e : exact) contexts.entries_.push_back(std::move(e));
    return contexts;
}

bool FileContexts::Matches(const Entry& entry, const std::string& path, FileKind kind) const {
    if (entry.Type != 0 && entry.Type != (kind == FileKind::Folder ? 'd' : 'f')) return false;
    if (entry.Exact) return entry.Pattern == path;
    if (path.compare(0, entry.Stem.size(), entry.Stem) != 0) return false;
    if (entry.Broken) return false;
    if (!entry.Compiled) {
        // The contexts are PCRE; ECMAScript syntax is the nearest the standard library has.
        try {
            entry.Compiled = std::make_shared<std::regex>(
                entry.Pattern, std::regex::ECMAScript | std::regex::optimize);
        } catch (const std::regex_error&) {
            // A pattern that does not compile counts as no match from now on, and the search moves
            // on to the next entry.
            entry.Broken = true;
            return false;
        }
    }
    return std::regex_match(path, *entry.Compiled);
}

std::string FileContexts::LabelFor(const std::string& path, FileKind kind) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (!Matches(*it, path, kind)) continue;
        // This label ends the search with the default; going on would let a line of lower
        // precedence decide.
        if (it->Label == "<<none>>") break;
        return it->Label;
    }
    return std::string(kDefaultSystemLabel);
}

}  // namespace tolvin::block
