#include "engine/image/file_contexts.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <sstream>

#include "engine/os/stop_signal.h"

namespace tolvin::block {

namespace {

constexpr std::string_view kRegexChars = ".^$?*+|[({\\";

// Real contexts nest a group or two and match paths in a few hundred steps; these leave
// room a hundredfold and still end a hostile pattern in a fraction of a second.
constexpr std::uint32_t kParensNestLimit = 64;
constexpr PCRE2_SIZE kMaxPatternBytes = 8 * 1024;
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;
constexpr std::uint32_t kHeapLimitKiB = 8 * 1024;

bool Stopped(const StopSignal* stop) {
    return stop != nullptr && stop->StopRequested();
}

std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// The leading text of a pattern that must appear literally at the start of every match.
std::string StemOf(const std::string& pattern) {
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

std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) return "PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

}  // namespace

struct FileContexts::Limits {
    Limits() {
        if (!compile || !match) return;
        pcre2_set_parens_nest_limit(compile, kParensNestLimit);
        pcre2_set_max_pattern_length(compile, kMaxPatternBytes);
        pcre2_set_match_limit(match, kMatchLimit);
        pcre2_set_depth_limit(match, kDepthLimit);
        pcre2_set_heap_limit(match, kHeapLimitKiB);
    }
    ~Limits() {
        pcre2_compile_context_free(compile);
        pcre2_match_context_free(match);
    }
    Limits(const Limits&) = delete;
    Limits& operator=(const Limits&) = delete;

    pcre2_compile_context* compile = pcre2_compile_context_create(nullptr);
    pcre2_match_context* match = pcre2_match_context_create(nullptr);
};

struct FileContexts::Compiled {
    explicit Compiled(const std::string& pattern, const Limits& limits) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        if (!limits.compile) {
            // Without its limits no pattern of the ROM's is compiled.
            error_ = ErrorText(PCRE2_ERROR_NOMEMORY);
            return;
        }
        // Anchored at both ends: a line describes whole paths. Bytes, never UTF, so no
        // "(*UTF)" in a pattern can make a name that is not UTF-8 an error. "." takes any
        // byte, as in libselinux.
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                             PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_DOTALL |
                                 PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP,
                             &error, &offset, limits.compile);
        if (!code) error_ = ErrorText(error) + " at offset " + std::to_string(offset);
    }
    ~Compiled() { pcre2_code_free(code); }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;

    const std::string& Error() const { return error_; }

    pcre2_code* code = nullptr;

private:
    std::string error_;
};

FileContexts::FileContexts() : limits_(std::make_shared<Limits>()) {}

FileContexts FileContexts::Parse(std::string_view text, StopSignal* stop) {
    FileContexts contexts;
    std::vector<Entry> exact;
    size_t start = 0;
    while (start < text.size() && !Stopped(stop)) {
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

FileContexts::Match FileContexts::Matches(const Entry& entry, const std::string& path,
                                          FileKind kind, std::string& reason) const {
    if (entry.Type != 0 && entry.Type != (kind == FileKind::Folder ? 'd' : 'f')) return Match::No;
    if (entry.Exact) return entry.Pattern == path ? Match::Yes : Match::No;
    if (path.compare(0, entry.Stem.size(), entry.Stem) != 0) return Match::No;
    if (!entry.Code) entry.Code = std::make_shared<Compiled>(entry.Pattern, *limits_);
    if (!entry.Code->code) {
        reason = entry.Code->Error();
        return Match::BadPattern;
    }
    // One pair of offsets is all a yes or no needs.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
    if (!data || !limits_->match) {
        reason = ErrorText(PCRE2_ERROR_NOMEMORY);
        return Match::TooCostly;
    }
    const int rc = pcre2_match(entry.Code->code, reinterpret_cast<PCRE2_SPTR>(path.data()),
                               path.size(), 0, 0, data.get(), limits_->match);
    if (rc >= 0) return Match::Yes;
    if (rc == PCRE2_ERROR_NOMATCH) return Match::No;
    reason = ErrorText(rc);
    switch (rc) {
        case PCRE2_ERROR_MATCHLIMIT:
        case PCRE2_ERROR_DEPTHLIMIT:
        case PCRE2_ERROR_HEAPLIMIT:
        case PCRE2_ERROR_NOMEMORY:
            return Match::TooCostly;
        default:
            // Such as a recursion that loops without consuming anything.
            return Match::BadPattern;
    }
}

LabelLookup FileContexts::LabelFor(const std::string& path, FileKind kind, StopSignal* stop) const {
    LabelLookup lookup;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (Stopped(stop)) {
            lookup.Error = LabelError::Stopped;
            return lookup;
        }
        const Match match = Matches(*it, path, kind, lookup.Reason);
        if (match == Match::No) continue;
        if (match != Match::Yes) {
            lookup.Error =
                match == Match::BadPattern ? LabelError::BadPattern : LabelError::TooCostly;
            lookup.Pattern = it->Pattern;
            return lookup;
        }
        if (it->Label == "<<none>>") break;
        lookup.Label = it->Label;
        return lookup;
    }
    // A stop during a parse leaves the contexts short; no label may come of them.
    if (Stopped(stop)) {
        lookup.Error = LabelError::Stopped;
        return lookup;
    }
    lookup.Label = std::string(kDefaultSystemLabel);
    return lookup;
}

}  // namespace tolvin::block
