#include "engine/job/work_area.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/os/file_ops.h"
#include "engine/os/owner_tag.h"

namespace tolvin {

namespace {

// The entries of folder whose names start with one of prefixes and whose owner is gone.
std::vector<std::string> Abandoned(const std::string& folder,
                                   std::initializer_list<const char*> prefixes) {
    std::vector<std::string> abandoned;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            for (const char* prefix : prefixes) {
                if (OwnerIsGone(name, prefix)) {
                    abandoned.push_back(folder + name);
                    break;
                }
            }
        }
        closedir(dir);
    }
    return abandoned;
}

}  // namespace

WorkArea::WorkArea(const Workspace& workspace, const std::string& prefix)
    : stagingRoot_(workspace.StagingRoot()) {
    MakeFolder(workspace.ProgramFolder);
    // Another worker that just finished may remove an empty Temp between our making it and
    // making our folder in it; a few tries ride that out.
    for (int attempt = 0; attempt < 5 && folder_.empty(); ++attempt) {
        MakeFolder(stagingRoot_);
        folder_ = MakeUniqueFolder(stagingRoot_, prefix + "-" + OwnerTag());
    }
}

WorkArea::~WorkArea() {
    if (!folder_.empty()) RemoveTree(folder_);
    // Temp itself goes when nothing else is left in it.
    RemoveEmptyFolder(stagingRoot_);
}

RomArea::RomArea(const WorkArea& job, int rom, StopSignal* stop)
    : folder_(job.Folder() + "rom-" + std::to_string(rom) + "/") {
    ready_ = job.Ready() && MakeFolder(folder_) && MakeFolder(WorkFolder()) &&
             LinkTree(job.StageRoot(), StageRoot(), stop);
}

RomArea::~RomArea() {
    RemoveTree(folder_);
}

void RemoveAbandonedWorkAreas(const std::string& stagingRoot) {
    for (const auto& folder : Abandoned(stagingRoot, {"job-", "scan-"})) RemoveTree(folder);
}

void RemoveAbandonedPartials(const std::string& outputFolder) {
    for (const auto& file : Abandoned(outputFolder, {".part-"})) RemoveFile(file);
}

}  // namespace tolvin
