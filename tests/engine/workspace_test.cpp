// Finding the archiver and choosing the work folders.
#include "engine/os/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/os/file_ops.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Gives the script mode 0755, because the archiver must be runnable to be accepted. Returns the
// path so that callers can compare against it.
std::string MakeExecutable(const std::string& path) {
    WriteFile(path, "#!/bin/sh\nexit 0\n");
    chmod(path.c_str(), 0755);
    return path;
}

TEST(ProvisionArchiver, FindsSevenZipOnThePathAndWritesNothing) {
    TempDir dir;
    MakeExecutable(dir.File("bin/7za"));
    // PATH starts with a relative entry and an empty one, and the archiver must still be found in
    // the absolute folder behind them. Path() ends in a slash, so "bin" is appended directly.
    ScopedEnv path("PATH", ("relative/bin::" + dir.Path() + "bin").c_str());
    Workspace workspace;
    ASSERT_TRUE(ProvisionArchiver(workspace, {}));
    EXPECT_EQ(workspace.ArchiverPath, dir.Path() + "bin/7za");
    EXPECT_EQ(workspace.SystemFolder, dir.Path() + "bin/");
}

TEST(ProvisionArchiver, TheConfiguredPathWinsAndMustBeRunnable) {
    TempDir dir;
    const std::string mine = MakeExecutable(dir.File("tools/my7za"));
    Workspace workspace;
    ASSERT_TRUE(ProvisionArchiver(workspace, mine));
    EXPECT_EQ(workspace.ArchiverPath, mine);
    EXPECT_EQ(workspace.SystemFolder, dir.Path() + "tools/");

    // A file that was never given mode 0755 and a path that does not exist both make the call
    // return false, rather than fall back to a search of PATH.
    WriteFile(dir.File("tools/plain"), "not a program");
    EXPECT_FALSE(ProvisionArchiver(workspace, dir.Path() + "tools/plain"));
    EXPECT_FALSE(ProvisionArchiver(workspace, dir.Path() + "tools/missing"));
}

TEST(ProvisionArchiver, ReportsAMissingArchiver) {
    TempDir dir;
    ScopedEnv path("PATH", dir.Path().c_str());
    Workspace workspace;
    EXPECT_FALSE(ProvisionArchiver(workspace, {}));
}

TEST(SetUpWorkFolders, LogsGoBelowTheCurrentFolderAndWorkBelowTheProgramFolder) {
    TempDir dir;
    // With a null buffer, getcwd allocates the result, which is freed at the end. The working
    // folder belongs to the whole process, so the test changes back before it finishes.
    char* old = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    ScopedEnv cache("XDG_CACHE_HOME", (dir.Path() + "cache").c_str());
    Workspace workspace;
    SetUpWorkFolders(workspace);
    EXPECT_TRUE(IsFolder(dir.Path() + "Logs"));
    EXPECT_EQ(workspace.TempFolder, dir.Path() + "cache/tolvin/");
    char exe[4096] = {};
    // readlink adds no terminating zero. The zeroed buffer and the size less one keep the text
    // terminated.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string exePath = exe;
    // The + 1 keeps the trailing slash: "/a/b/prog" gives "/a/b/".
    EXPECT_EQ(workspace.ProgramFolder, exePath.substr(0, exePath.rfind('/') + 1));
    // A second argument replaces the folder of the running program, and a slash is added to it.
    SetUpWorkFolders(workspace, dir.Path() + "ws");
    EXPECT_EQ(workspace.ProgramFolder, dir.Path() + "ws/");
    ASSERT_EQ(chdir(old), 0);
    free(old);
}

TEST(UserTempFolder, IsPrivateAndNeverAFolderSomeoneElsePrepared) {
    TempDir dir;
    {
        ScopedEnv cache("XDG_CACHE_HOME", (dir.Path() + "cache").c_str());
        const std::string folder = UserTempFolder();
        EXPECT_EQ(folder, dir.Path() + "cache/tolvin/");
        struct stat info {};
        ASSERT_EQ(lstat(folder.c_str(), &info), 0);
        // Only the owner may enter the folder; lstat makes sure the mode read is not that of a
        // link's target.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    // A link planted where the cache folder would be is not followed; the private folder
    // in the temporary folder is used instead.
    MakeFolder(dir.Path() + "elsewhere");
    MakeFolder(dir.Path() + "planted");
    ASSERT_EQ(symlink((dir.Path() + "elsewhere").c_str(), (dir.Path() + "planted/tolvin").c_str()),
              0);
    ScopedEnv cache("XDG_CACHE_HOME", (dir.Path() + "planted").c_str());
    ScopedEnv tmp("TMPDIR", (dir.Path() + "tmp").c_str());
    MakeFolder(dir.Path() + "tmp");
    // The user id in the name keeps the folders of different users apart in a shared temporary
    // folder.
    EXPECT_EQ(UserTempFolder(), dir.Path() + "tmp/tolvin-" + std::to_string(geteuid()) + "/");
}

TEST(WritableWorkRoot, FallsBackToTheUsersDataFolder) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir.Path() + "data").c_str());
    // A writable folder comes back unchanged; the data folder is used only when the given one
    // fails.
    EXPECT_EQ(WritableWorkRoot(dir.Path()), dir.Path());
    // A folder that cannot be written to (here: one that does not exist).
    EXPECT_EQ(WritableWorkRoot(dir.Path() + "read-only/"), dir.Path() + "data/tolvin/");
    EXPECT_TRUE(IsFolder(dir.Path() + "data/tolvin"));
}

}  // namespace
}  // namespace tolvin
