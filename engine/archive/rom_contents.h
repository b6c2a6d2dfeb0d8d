#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "engine/archive/listing_parser.h"

namespace tolvin {

// The files of a package as its listing gave them, by path, with their sizes. What a rebuild
// plans its removals with, and what it checks the new package against. Folders are implied by
// the files below them; a listed folder entry is kept only when nothing lies below it.
class RomContents {
public:
    void Add(const ArchiveEntry& entry);

    bool HasFile(std::string_view path) const;
    // True when some file lies below folder ("a/b" holds "a/b/c").
    bool HasFolder(std::string_view folder) const;
    const std::map<std::string, std::uint64_t, std::less<>>& Files() const { return files_; }

private:
    std::map<std::string, std::uint64_t, std::less<>> files_;
};

}  // namespace tolvin
