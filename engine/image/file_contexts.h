#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

inline constexpr std::string_view kDefaultSystemLabel = "u:object_r:system_file:s0";

enum class FileKind { File, Folder };

enum class LabelError {
    None,
    BadPattern,  // a line's pattern is not a regex PCRE2 accepts, within the nesting limit
    TooCostly,   // matching a line's pattern ran into the match, depth or heap limit
    Stopped,
};

// The label for one path, or why there is none. A pattern that cannot be used never yields a
// guessed label: the lines before it might have given another one.
struct LabelLookup {
    std::string Label;                    // when Ok
    LabelError Error = LabelError::None;  // otherwise
    std::string Pattern;                  // the line's pattern that could not be used
    std::string Reason;                   // PCRE2's own words for it
    bool Ok() const { return Error == LabelError::None; }
};

// The SELinux labels of a system image's own plat_file_contexts. Lines are
// "<regex> [<type>] <label>"; a regex matches the whole path. As in libselinux, a line
// without regex characters beats every regex line, and among the others the last matching
// line wins.
//
// The file comes from the ROM, so nobody vouches for its patterns: they are PCRE2 regexes
// compiled with a nesting limit and matched with match, depth and heap limits, so a pattern
// built to backtrack forever or to nest without end costs a bounded time and memory. Patterns
// are compiled when first needed; an object is for one thread at a time.
class FileContexts {
public:
    FileContexts();  // no lines: every path gets kDefaultSystemLabel
    // stop may end a long parse early; what was read by then is kept.
    static FileContexts Parse(std::string_view text, StopSignal* stop = nullptr);

    // The label for a path as the device sees it ("/system/app/Foo/Foo.apk"),
    // kDefaultSystemLabel when no line matches.
    LabelLookup LabelFor(const std::string& path, FileKind kind, StopSignal* stop = nullptr) const;
    size_t Size() const { return entries_.size(); }

private:
    struct Compiled;  // PCRE2's code, or its error
    struct Limits;    // the compile and match contexts every pattern shares
    struct Entry {
        std::string Pattern;
        std::string Stem;  // the pattern's leading text without regex characters
        bool Exact = false;
        char Type = 0;  // 0 any, 'f' file ("--"), 'd' folder ("-d"), other kinds otherwise
        std::string Label;
        mutable std::shared_ptr<Compiled> Code;  // built on first use
    };
    enum class Match { No, Yes, BadPattern, TooCostly };
    Match Matches(const Entry& entry, const std::string& path, FileKind kind,
                  std::string& reason) const;
    std::vector<Entry> entries_;
    std::shared_ptr<Limits> limits_;
};

}  // namespace tolvin::block
