/*
 * Keeps a package's listed entries in two forms, all of them in listing order and the files alone
 * sorted by path, so that one search answers whether a folder holds files.
 */
#include "engine/archive/rom_contents.h"

namespace tolvin {

void RomContents::Add(const ArchiveEntry& entry) {
    entries_.push_back(entry);
    if (entry.IsFolder) return;
    files_[entry.Path] = entry.Size.value_or(0);
}

bool RomContents::HasFile(std::string_view path) const {
    return files_.find(path) != files_.end();
}

bool RomContents::HasFolder(std::string_view folder) const {
    if (folder.empty()) return !files_.empty();
    std::string prefix(folder);
    // Without the slash, "a/bc" would count as lying below "a/b".
    prefix.push_back('/');
    const auto at = files_.lower_bound(prefix);
    return at != files_.end() && at->first.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace tolvin
