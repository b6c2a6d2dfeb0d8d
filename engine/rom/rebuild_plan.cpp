/*
 * Lists the staged files and works out what a package must hold after a rebuild, so that the built
 * one can be compared with it. StagedFiles supplies the plan's additions, ExpectedContents applies
 * the plan to the source's listing, and MatchesPlan compares the outcome with what was built.
 */
#include "engine/rom/rebuild_plan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace tolvin {

namespace {

void CollectStaged(const std::string& root, const std::string& relative,
                   std::vector<StagedFile>& files) {
    // The two strings are joined as they are, so root has to end in a slash. A folder that can't
    // be opened adds nothing and raises no error.
    DIR* dir = opendir((root + relative).c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    // Closed before going deeper, so only one folder is open at a time however deep the tree is.
    closedir(dir);
    for (const auto& name : names) {
        const std::string path = relative + name;
        struct stat info {};
        // lstat describes a link itself, so links match neither case below and are left out.
        if (lstat((root + path).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            CollectStaged(root, path + "/", files);
        } else if (S_ISREG(info.st_mode)) {
            files.push_back({path, static_cast<std::uint64_t>(info.st_size)});
        }
    }
}

}  // namespace

std::vector<StagedFile> StagedFiles(const std::string& stageRoot) {
    std::vector<StagedFile> files;
    CollectStaged(stageRoot, "", files);
    // readdir promises no order, so sorting makes the result repeatable.
    std::sort(files.begin(), files.end(),
              [](const StagedFile& a, const StagedFile& b) { return a.Path < b.Path; });
    return files;
}

RomContents ExpectedContents(const RomContents& source, const RebuildPlan& plan) {
    RomContents expected;
    for (const auto& [path, size] : source.Files()) {
        const bool removed =
            std::any_of(plan.Removals.begin(), plan.Removals.end(),
                        [&](const RemovalTarget& t) { return RemovesPath(t, path); });
        if (!removed) expected.Add(ArchiveEntry{.Path = path, .Size = size});
    }
    // Added after the removals, which are tested against source paths only: a file staged below a
    // removed folder is still expected.
    for (const auto& file : plan.Staged)
        expected.Add(ArchiveEntry{.Path = file.Path, .Size = file.Size});
    return expected;
}

bool MatchesPlan(const RomContents& source, const RebuildPlan& plan, const RomContents& built) {
    // Paths and sizes are compared, not the bytes of the files.
    return ExpectedContents(source, plan).Files() == built.Files();
}

}  // namespace tolvin
