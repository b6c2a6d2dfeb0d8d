#include "engine/install/package_files.h"

#include "engine/archive/archive_reading.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"

namespace tolvin::install {

PackageFiles::PackageFiles(const Workspace& workspace, std::string package,
                           std::vector<ArchiveEntry> entries, std::string scratchFolder,
                           StopSignal* stop)
    : workspace_(workspace),
      package_(std::move(package)),
      entries_(std::move(entries)),
      scratch_(std::move(scratchFolder)),
      stop_(stop) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i].IsFolder) fileIndex_.emplace(entries_[i].Path, i);
    }
}

const ArchiveEntry* PackageFiles::FindFile(std::string_view name) const {
    const auto found = fileIndex_.find(name);
    return found == fileIndex_.end() ? nullptr : &entries_[found->second];
}

std::optional<std::string> PackageFiles::Read(std::string_view name, std::size_t limit) {
    const ArchiveEntry* entry = FindFile(name);
    if (!entry || (entry->Size && *entry->Size > limit)) return std::nullopt;
    return ReadSmallEntry(workspace_, package_, entry->Path, limit, stop_);
}

std::optional<std::string> PackageFiles::Extract(std::string_view name) {
    if (const auto done = extracted_.find(name); done != extracted_.end()) return done->second;
    const ArchiveEntry* entry = FindFile(name);
    if (!entry) return std::nullopt;
    // A folder of its own for each entry: they are taken out without their paths, and two
    // entries may share a file name.
    const std::string folder = MakeUniqueFolder(scratch_, "entry");
    if (folder.empty()) return std::nullopt;
    const std::string path = folder + FileNamePart(entry->Path);
    if (!ExtractEntries(workspace_, package_, folder, {entry->Path}, stop_).Succeeded() ||
        !IsRegularFile(path)) {
        RemoveTree(folder);
        return std::nullopt;
    }
    extracted_.emplace(entry->Path, path);
    return path;
}

bool PackageFiles::ExtractAs(std::string_view name, const std::string& path) {
    const auto extracted = Extract(name);
    if (!extracted) return false;
    const bool moved = RenameReplacing(*extracted, path);
    RemoveTree(FolderPart(*extracted));
    extracted_.erase(extracted_.find(name));
    return moved;
}

void PackageFiles::RemoveExtracted() {
    for (const auto& [name, path] : extracted_) RemoveTree(FolderPart(path));
    extracted_.clear();
}

}  // namespace tolvin::install
