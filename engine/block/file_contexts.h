#pragma once

#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::block {

inline constexpr std::string_view kDefaultSystemLabel = "u:object_r:system_file:s0";

enum class FileKind { File, Folder };

// The SELinux labels of a system image's own plat_file_contexts. Lines are
// "<regex> [<type>] <label>"; a regex matches the whole path. As in libselinux, a line
// without regex characters beats every regex line, and among the others the last matching
// line wins.
class FileContexts {
public:
    static FileContexts Parse(std::string_view text);

    // The label for a path as the device sees it ("/system/app/Foo/Foo.apk"), or
    // kDefaultSystemLabel when no line matches.
    std::string LabelFor(const std::string& path, FileKind kind) const;
    size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        std::string Pattern;
        std::string Stem;  // the pattern's leading text without regex characters
        bool Exact = false;
        char Type = 0;  // 0 any, 'f' file ("--"), 'd' folder ("-d"), other kinds otherwise
        std::string Label;
        mutable std::shared_ptr<std::regex> Compiled;  // built on first use
        mutable bool Broken = false;
    };
    bool Matches(const Entry& entry, const std::string& path, FileKind kind) const;
    std::vector<Entry> entries_;
};

}  // namespace tolvin::block
