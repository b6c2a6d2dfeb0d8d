/*
 * Gives a job or scan a folder of its own under the staging root for as long as a WorkArea lives,
 * and clears away what processes that no longer run left behind. The process id in each name links
 * the two: the constructor writes it, and the removal functions read it back before they delete.
 */
#include "work_area.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "file_ops.h"

namespace tolvin {

namespace {

// Work areas are named "<prefix>-<pid>-XXXXXX"; the pid tells whether the owner still runs.
std::string AreaPrefix(const std::string& prefix) {
    return prefix + "-" + std::to_string(::getpid()) + "-";
}

// For "scan-4321-Ab12Cd" the text between the first two dashes gives 4321. A name without such a
// number counts as still owned, so it is kept.
bool OwnerIsGone(const std::string& name) {
    auto first = name.find('-');
    if (first == std::string::npos) return false;
    auto second = name.find('-', first + 1);
    if (second == std::string::npos) return false;
    const std::string digits = name.substr(first + 1, second - first - 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    // Signal 0 sends nothing and only checks that the process exists. ESRCH alone means it is
    // gone; EPERM means it runs under another user, so its entry stays.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The entries of folder whose names start with one of prefixes and whose owner is gone.
std::vector<std::string> Abandoned(const std::string& folder,
                                   std::initializer_list<const char*> prefixes) {
    std::vector<std::string> abandoned;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            for (const char* prefix : prefixes) {
                if (name.rfind(prefix, 0) == 0 && OwnerIsGone(name)) {
                    // Joined without a separator, so folder must end in a slash.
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
    MakeFolder(stagingRoot_);
    folder_ = MakeUniqueFolder(stagingRoot_, AreaPrefix(prefix));
}

WorkArea::~WorkArea() {
    if (!folder_.empty()) RemoveTree(folder_);
    // Temp itself goes when nothing else is left in it.
    RemoveEmptyFolder(stagingRoot_);
}

void RemoveAbandonedWorkAreas(const std::string& stagingRoot) {
    for (const auto& folder : Abandoned(stagingRoot, {"job-", "scan-"})) RemoveTree(folder);
}

void RemoveAbandonedPartials(const std::string& outputFolder) {
    for (const auto& file : Abandoned(outputFolder, {".part-"})) RemoveFile(file);
}

}  // namespace tolvin
