#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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
    // Every entry as the listing gave it, folders included, with its CRC-32: what an emulated
    // install of the package reads instead of listing it again.
    const std::vector<ArchiveEntry>& Entries() const { return entries_; }

private:
    std::map<std::string, std::uint64_t, std::less<>> files_;
    std::vector<ArchiveEntry> entries_;
};

}  // namespace tolvin
