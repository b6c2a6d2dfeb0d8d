/*
 * Finds the archiver to run and chooses the folders a run works in, filling a Workspace with the
 * results. Archiver lookup and folder setup are separate steps that share only small environment
 * and path helpers. Each folder choice has a fallback: the cache folder gives way to the temp
 * folder, and the program's own folder to the user's data folder.
 */
#include "engine/os/workspace.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"

namespace tolvin {

namespace {

bool IsRunnableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// A variable set to an empty string counts as unset.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    return folder;
}

}  // namespace

std::optional<std::string> FindArchiver(const std::string& configuredPath) {
    if (!configuredPath.empty()) {
        // A configured path that cannot be run ends the search: PATH is not tried in its place.
        if (IsRunnableFile(configuredPath)) return configuredPath;
        return std::nullopt;
    }
    std::istringstream path(EnvOr("PATH", "/usr/local/bin:/usr/bin:/bin"));
    std::string folder;
    while (std::getline(path, folder, ':')) {
        // An empty or relative PATH entry would make the current folder decide what runs.
        if (folder.empty() || folder.front() != '/') continue;
        const std::string candidate = WithSlash(folder) + "7za";
        if (IsRunnableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

bool ProvisionArchiver(Workspace& workspace, const std::string& configuredPath) {
    auto archiver = FindArchiver(configuredPath);
    if (!archiver) {
        // Later runs fail to start and say so in their lines; nothing else breaks.
        workspace.ArchiverPath = configuredPath.empty() ? "7za" : configuredPath;
        workspace.SystemFolder = "/";
        return false;
    }
    workspace.ArchiverPath = *archiver;
    // "/usr/bin/7za" gives "/usr/bin/".
    workspace.SystemFolder = FolderPart(*archiver);
    return true;
}

std::string PlatformTempFolder() {
    return WithSlash(EnvOr("TMPDIR", "/tmp"));
}

namespace {

// A real folder (not a link) of this user's that only this user may use; an existing one of
// ours that is open to others is closed first.
std::string PrivateFolder(const std::string& folder) {
    MakeFolderTree(folder);
    struct stat info {};
    // lstat looks at the entry itself, so a link fails S_ISDIR even when it leads to a folder.
    // This check also covers a failed MakeFolderTree, whose result is not used.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        return {};
    }
    // Mode 0755 has group and other bits under 077, so it is narrowed to 0700; 0700 is left alone.
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return {};
    return WithSlash(folder);
}

}  // namespace

std::string UserTempFolder() {
    const char* home = std::getenv("HOME");
    const std::string cacheHome =
        EnvOr("XDG_CACHE_HOME", home && *home == '/' ? std::string(home) + "/.cache" : "");
    // A relative cache path would depend on the current folder, so it is passed over.
    if (!cacheHome.empty() && cacheHome.front() == '/') {
        const std::string folder = PrivateFolder(WithSlash(cacheHome) + "tolvin");
        if (!folder.empty()) return folder;
    }
    // The user id keeps users of a shared temp folder apart. The result is empty when this folder
    // is refused too.
    return PrivateFolder(PlatformTempFolder() + "tolvin-" + std::to_string(geteuid()));
}

std::string RunningProgramFolder() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminating zero, so the string is built from the returned length.
    if (length <= 0) return "./";
    return FolderPart(std::string(buffer, static_cast<size_t>(length)));
}

std::string WritableWorkRoot(const std::string& programFolder) {
    if (CanCreateFilesIn(programFolder)) return programFolder;
    // With XDG_DATA_HOME unset and HOME=/home/u, the root becomes "/home/u/.local/share/tolvin/".
    const std::string dataHome = EnvOr("XDG_DATA_HOME", EnvOr("HOME", "/tmp") + "/.local/share");
    const std::string root = WithSlash(dataHome) + "tolvin/";
    MakeFolderTree(root);
    return root;
}

void SetUpWorkFolders(Workspace& workspace, const std::string& workRootOverride) {
    MakeFolder("Logs");
    workspace.TempFolder = UserTempFolder();
    workspace.ProgramFolder = workRootOverride.empty() ? WritableWorkRoot(RunningProgramFolder())
                                                       : WithSlash(workRootOverride);
}

}  // namespace tolvin
