/*
 * Follows a downloaded build as it takes over the program's usual name through a chain of starts.
 * Started as "_new", it moves the usual file to "_old" and starts that hidden; "_old" then renames
 * "_new" to the usual name and starts it visibly; that normal start deletes the "_old" file and
 * opens the window. The tests climb from the derived names and the rename, over single stages with
 * recorded starts, to real processes of a small probe. With TOLVIN_PROGRAM defined, the real
 * program runs the chain too.
 */
#include "update/self_exchange.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/os/file_ops.h"
#include "engine/os/process_runner.h"
#include "tests/support/http_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(ExchangeNamesTest, DerivesEveryNameFromTheExecutable) {
    struct Case {
        std::string Executable, Marker, Plain, New, Old, Leftover;
    };
    // Marker is the last four characters before the ending, whatever they are: "tolvin" yields
    // "lvin" and the Plain name "to". It is left empty when nothing would remain in front of it,
    // as with "App" or "_new". Leftover is built from the full name instead, so "App_new.exe"
    // gives "App_new_old.exe". New and Old get lower-case markers even when the marker found is
    // "_NEW".
    const std::vector<Case> cases{
        {"/D/Tools/App_new.exe", "_new", "/D/Tools/App.exe", "/D/Tools/App_new.exe",
         "/D/Tools/App_old.exe", "/D/Tools/App_new_old.exe"},
        {"/D/Tools/App.exe", "", "", "", "", "/D/Tools/App_old.exe"},
        {"/opt/t/tolvin_old", "_old", "/opt/t/tolvin", "/opt/t/tolvin_new", "/opt/t/tolvin_old",
         "/opt/t/tolvin_old_old"},
        {"/opt/t/tolvin", "lvin", "/opt/t/to", "/opt/t/to_new", "/opt/t/to_old",
         "/opt/t/tolvin_old"},
        {"/D/App_NEW.exe", "_NEW", "/D/App.exe", "/D/App_new.exe", "/D/App_old.exe",
         "/D/App_NEW_old.exe"},
        // A name that is nothing but a marker has nothing to be renamed to.
        {"/opt/t/_new", "", "", "", "", "/opt/t/_new_old"},
        {"/opt/t/_old.exe", "", "", "", "", "/opt/t/_old_old.exe"},
    };
    for (const Case& c : cases) {
        const ExchangeNames names = ExchangeNamesFor(c.Executable);
        EXPECT_EQ(names.Marker, c.Marker) << c.Executable;
        EXPECT_EQ(names.Plain, c.Plain) << c.Executable;
        EXPECT_EQ(names.New, c.New) << c.Executable;
        EXPECT_EQ(names.Old, c.Old) << c.Executable;
        EXPECT_EQ(names.Leftover, c.Leftover) << c.Executable;
    }
}

TEST(RenameNoReplaceTest, NeverOverwritesAnExistingName) {
    TempDir dir;
    WriteFile(dir.File("a"), "A");
    WriteFile(dir.File("b"), "B");
    // A plain POSIX rename would silently replace b. The exchange relies on the refusal, since the
    // name in the way may be a build that is still needed.
    EXPECT_FALSE(RenameNoReplace(dir.File("a"), dir.File("b")));
    EXPECT_EQ(ReadFile(dir.File("a")), "A");
    EXPECT_EQ(ReadFile(dir.File("b")), "B");

    EXPECT_TRUE(RenameNoReplace(dir.File("a"), dir.File("c")));
    EXPECT_FALSE(PathExists(dir.File("a")));
    EXPECT_EQ(ReadFile(dir.File("c")), "A");
    EXPECT_FALSE(RenameNoReplace(dir.File("missing"), dir.File("d")));
}

// Real files; the starts are only recorded, so one stage can be looked at by itself.
class RecordingActions : public SystemExchangeActions {
public:
    // Only the start is replaced; the other actions are inherited and work on the real files.
    // Returning true lets the stage go on as if the program had started.
    bool Start(const std::string& program, bool visible) override {
        starts.push_back({program, visible});
        return true;
    }
    // Kept in call order, with the visible flag: false for the "_old" stage, true for the final
    // start under the usual name.
    std::vector<std::pair<std::string, bool>> starts;
};

class OneStageTest : public ::testing::TestWithParam<std::string> {
protected:
    // "" for a name without an ending, ".exe" for one with it.
    std::string Name(const std::string& stem) const { return dir_.File(stem + GetParam()); }
    TempDir dir_;
    RecordingActions actions_;
};

// App_new keeps its name at this stage, because the stage run as App_old is the one that renames
// it.
TEST_P(OneStageTest, NewBuildMovesTheRunningBuildAsideAndStartsItHidden) {
    WriteFile(Name("App"), "old build");
    WriteFile(Name("App_new"), "new build");
    EXPECT_EQ(RunStartupExchange(Name("App_new"), actions_), StartupOutcome::EndWithoutWindow);
    EXPECT_FALSE(PathExists(Name("App")));
    EXPECT_EQ(ReadFile(Name("App_old")), "old build");
    EXPECT_EQ(ReadFile(Name("App_new")), "new build");
    ASSERT_EQ(actions_.starts.size(), 1u);
    EXPECT_EQ(actions_.starts[0], std::make_pair(Name("App_old"), false));
}

// App_old is the running program here, so this stage does not have to remove it; that is left to
// the normal start that follows.
TEST_P(OneStageTest, OldBuildPutsTheNewBuildInPlaceAndStartsItVisible) {
    WriteFile(Name("App_old"), "old build");
    WriteFile(Name("App_new"), "new build");
    EXPECT_EQ(RunStartupExchange(Name("App_old"), actions_), StartupOutcome::EndWithoutWindow);
    EXPECT_FALSE(PathExists(Name("App_new")));
    EXPECT_EQ(ReadFile(Name("App")), "new build");
    ASSERT_EQ(actions_.starts.size(), 1u);
    EXPECT_EQ(actions_.starts[0], std::make_pair(Name("App"), true));
}

TEST_P(OneStageTest, NormalStartRemovesOnlyANonEmptyLeftover) {
    WriteFile(Name("App"), "new build");
    WriteFile(Name("App_old"), "old build");
    EXPECT_EQ(RunStartupExchange(Name("App"), actions_), StartupOutcome::OpenWindow);
    EXPECT_FALSE(PathExists(Name("App_old")));

    // An empty file under the leftover name is kept, and the start still opens the window.
    WriteFile(Name("App_old"), "");
    EXPECT_EQ(RunStartupExchange(Name("App"), actions_), StartupOutcome::OpenWindow);
    EXPECT_TRUE(PathExists(Name("App_old")));
    EXPECT_TRUE(actions_.starts.empty());

    // Exactly 4 GiB is not empty (a sparse file: no room taken on the disk).
    ASSERT_EQ(::truncate(Name("App_old").c_str(), off_t{4} * 1024 * 1024 * 1024), 0);
    // 4 GiB is 2 to the power of 32, so a size cut to 32 bits would read as zero and the file
    // would wrongly be kept as empty.
    EXPECT_EQ(RunStartupExchange(Name("App"), actions_), StartupOutcome::OpenWindow);
    EXPECT_FALSE(PathExists(Name("App_old")));
}

// ExchangeNamesFor does report "_NEW" as the marker, but the choice of stage compares case. App
// therefore stays where it is, and the program only clears the leftover of its own name,
// App_NEW_old.
TEST_P(OneStageTest, UpperCaseMarkerIsANormalStart) {
    WriteFile(Name("App"), "old build");
    WriteFile(Name("App_NEW"), "new build");
    WriteFile(Name("App_NEW_old"), "leftover");
    EXPECT_EQ(RunStartupExchange(Name("App_NEW"), actions_), StartupOutcome::OpenWindow);
    EXPECT_TRUE(PathExists(Name("App")));
    EXPECT_FALSE(PathExists(Name("App_old")));
    EXPECT_FALSE(PathExists(Name("App_NEW_old")));
    EXPECT_TRUE(actions_.starts.empty());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutExeEnding, OneStageTest, ::testing::Values("", ".exe"),
                         [](const auto& testParam) {
                             // An empty parameter cannot serve as a test name and neither can one
                             // with a dot, hence the two words.
                             return testParam.param.empty() ? "Plain" : "Exe";
                         });

// The whole exchange with real processes: two builds of a small program that runs the same
// start-up step and records where the program would open its window.
class ExchangeChainTest : public ::testing::TestWithParam<std::string> {
protected:
    std::string Name(const std::string& stem) const { return dir_.File(stem + GetParam()); }

    void Install(const std::string& probe, const std::string& stem) {
        // copy_file throws when the target already exists, so a test has to install under a name
        // that is still free.
        std::filesystem::copy_file(probe, Name(stem));
        chmod(Name(stem).c_str(), 0755);
    }

    // Waits until a window was opened; the chain's processes do not report back otherwise.
    std::string WaitForWindow() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // A missing log and an empty one both count as zero here, so the loop waits for the
            // first line to be written.
            if (GetFileSizeOrZero(dir_.File("window.log")) != 0) {
                // Give a second stage 4 (which must not exist) the chance to show itself.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                // The whole log is returned. A second window would add a second line and fail the
                // comparison with a single one.
                return ReadFile(dir_.File("window.log"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // After a timeout the empty text matches no expected line, so the test fails there and
        // prints the trace.
        return {};
    }

    std::string Trace() const { return ReadFile(dir_.File("trace.log")); }

    TempDir dir_;
};

// The start order is App_new, then App_old, then App, which by now holds the new build.
TEST_P(ExchangeChainTest, NewBuildTakesTheUsualNameOverTwoRestarts) {
    Install(TOLVIN_PROBE_OLD, "App");
    Install(TOLVIN_PROBE_NEW, "App_new");
    ASSERT_TRUE(StartDetached(Name("App_new"), {}));

    // The probe writes its window line after RunStartupExchange has returned. Once the line is
    // there, the deletion of App_old has been dealt with and the files can be checked without
    // another wait.
    EXPECT_EQ(WaitForWindow(), "window opened by new\n") << Trace();
    EXPECT_EQ(ReadFile(Name("App")), ReadFile(TOLVIN_PROBE_NEW));
    EXPECT_FALSE(PathExists(Name("App_old"))) << Trace();
    EXPECT_FALSE(PathExists(Name("App_new"))) << Trace();
}

// App cannot move to App_old because that name is taken, yet App_old is started all the same. It
// cannot rename App_new either, since App still exists, and so starts App, the old build. That one
// deletes App_old and opens its window, while App_new stays for a later attempt.
TEST_P(ExchangeChainTest, LeftoverFromAnInterruptedExchangeRestartsTheOldBuildAndGoes) {
    Install(TOLVIN_PROBE_OLD, "App");
    Install(TOLVIN_PROBE_NEW, "App_new");
    Install(TOLVIN_PROBE_OLD, "App_old");
    ASSERT_TRUE(StartDetached(Name("App_new"), {}));

    // Neither rename can happen, so the old build comes back and cleans up after itself.
    EXPECT_EQ(WaitForWindow(), "window opened by old\n") << Trace();
    EXPECT_EQ(ReadFile(Name("App")), ReadFile(TOLVIN_PROBE_OLD));
    EXPECT_FALSE(PathExists(Name("App_old"))) << Trace();
    EXPECT_EQ(ReadFile(Name("App_new")), ReadFile(TOLVIN_PROBE_NEW));
}

// The same rule as in the single-stage test, seen through a real process: an empty App_old neither
// goes away nor stops the window.
TEST_P(ExchangeChainTest, NormalStartKeepsAnEmptyLeftover) {
    Install(TOLVIN_PROBE_OLD, "App");
    WriteFile(Name("App_old"), "");
    ASSERT_TRUE(StartDetached(Name("App"), {}));

    EXPECT_EQ(WaitForWindow(), "window opened by old\n") << Trace();
    EXPECT_TRUE(PathExists(Name("App_old")));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutExeEnding, ExchangeChainTest, ::testing::Values("", ".exe"),
                         [](const auto& testParam) {
                             return testParam.param.empty() ? "Plain" : "Exe";
                         });

#ifdef TOLVIN_PROGRAM
// The exchange once more with the real program: the last stage is the real wizard window,
// which shows that it opened by asking the update server for its configuration.
class RealProgramExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"program", "config/Halvo", "cache", "tmp", "work"}) {
            ASSERT_TRUE(MakeFolderTree(dir_.Path() + folder));
        }
        // The links under /proc show paths with symbolic links resolved, so the folder must be
        // resolved too or no process would match. canonical needs an existing folder, hence its
        // place after the loop. The final "/" makes ProcessesRunningFrom match by prefix.
        program_ = std::filesystem::canonical(dir_.Path() + "program").string() + "/";
    }

    void TearDown() override {
        // Whatever still runs from the program folder, when the test did not get to end it.
        for (const pid_t pid : ProcessesRunningFrom(program_)) ::kill(pid, SIGKILL);
        // The folders are deleted when the fixture is destroyed, after TearDown, so the processes
        // should have gone by then.
        WaitUntilGone(program_);
    }

    // Processes whose executable lies in folder (exactly executable, when it names a file).
    static std::vector<pid_t> ProcessesRunningFrom(const std::string& pathOrFolder) {
        std::vector<pid_t> pids;
        // With an error code, a failed step through /proc ends the loop instead of throwing;
        // processes come and go while it runs.
        std::error_code error;
        for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            // Process folders have names made of digits alone; the other entries of /proc are
            // skipped, which also keeps stol from throwing below.
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            std::error_code linkError;
            const std::string exe = std::filesystem::read_symlink(it->path() / "exe", linkError);
            if (linkError) continue;  // gone, a zombie, or not ours
            // The link follows a rename, so a process is found under the current name of its file.
            // A path ending in "/" matches as a prefix, other paths must match exactly. The path
            // must not be empty, since back() needs a last character.
            const bool matches =
                pathOrFolder.back() == '/' ? exe.rfind(pathOrFolder, 0) == 0 : exe == pathOrFolder;
            if (matches) pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return pids;
    }

    // Gives up after 30 s and returns false. TearDown ignores that result, while the test itself
    // checks it.
    static bool WaitUntilGone(const std::string& pathOrFolder) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ProcessesRunningFrom(pathOrFolder).empty()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    bool ConfigurationAsked() const {
        for (const auto& request : server_.Requests()) {
            // The target as received includes the query, so the check is for the path with its "?"
            // at the very start.
            if (request.Target.rfind("/qlxconfig.php?", 0) == 0) return true;
        }
        return false;
    }

    TempDir dir_;
    std::string program_;
    testing::HttpTestServer server_;
};

TEST_F(RealProgramExchangeTest, NewBuildTakesTheUsualNameAndOpensItsWindow) {
    const std::string oldBuild = program_ + "tolvin";
    const std::string newBuild = program_ + "tolvin_new";
    std::filesystem::copy_file(TOLVIN_PROGRAM, oldBuild);
    // A program with bytes after its end still runs; they tell the two builds apart.
    const std::string newBytes = ReadFile(TOLVIN_PROGRAM) + "\n-- the new build --\n";
    WriteFile(newBuild, newBytes);
    ASSERT_EQ(chmod(oldBuild.c_str(), 0755), 0);
    ASSERT_EQ(chmod(newBuild.c_str(), 0755), 0);

    server_.ServePath("/qlxconfig.php",
                      testing::HttpReply::Ok("[System]\nTitle=Tolvin\nVersion=110\n"));
    // Has to be in place before the chain starts, because it points the program at the test
    // server, whose port is known only at run time.
    WriteFile(dir_.Path() + "config/Halvo/tolvin.conf",
              "[General]\nUpdateServerHost=127.0.0.1:" + std::to_string(server_.Port()) + "\n");

    // Everything the chain's processes write or read stays in the test's folder.
    const std::string configHome = dir_.Path() + "config";
    const std::string cacheHome = dir_.Path() + "cache";
    const std::string tmp = dir_.Path() + "tmp";
    // Set in the test's own process for the started one to inherit; the objects stay alive until
    // the test ends, so the values hold for the whole chain.
    const testing::ScopedEnv config("XDG_CONFIG_HOME", configHome.c_str());
    const testing::ScopedEnv cache("XDG_CACHE_HOME", cacheHome.c_str());
    const testing::ScopedEnv temp("TMPDIR", tmp.c_str());
    const testing::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const std::filesystem::path workingFolder = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path() + "work");
    const bool started = StartDetached(newBuild, {});
    // The working folder is put back before the result is asserted. Otherwise a failed start would
    // leave the test process inside a folder that is about to be deleted.
    std::filesystem::current_path(workingFolder);
    ASSERT_TRUE(started);

    // The parts become true at different moments, so they are polled together. The comparison of
    // the whole file comes last and is skipped until the cheaper checks hold.
    const auto settled = [&] {
        return ConfigurationAsked() && !PathExists(program_ + "tolvin_old") &&
               !PathExists(newBuild) && ReadFile(oldBuild) == newBytes;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!settled() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Checked one by one after the loop, so that a timeout shows which part did not come true.
    EXPECT_TRUE(ConfigurationAsked());
    EXPECT_FALSE(PathExists(program_ + "tolvin_old"));
    EXPECT_FALSE(PathExists(newBuild));
    // EXPECT_TRUE instead of EXPECT_EQ, which would print both programs byte by byte on a
    // mismatch.
    EXPECT_TRUE(ReadFile(oldBuild) == newBytes) << "the usual name does not hold the new build";

    // The window stays open after its check; it is the only process left of the chain.
    const std::vector<pid_t> windows = ProcessesRunningFrom(oldBuild);
    // oldBuild is the usual path, which holds the new build by now. The exact match leaves out
    // processes running under other names in the folder.
    EXPECT_EQ(windows.size(), 1u);
    for (const pid_t pid : windows) ::kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntilGone(oldBuild));
}
#endif

}  // namespace
}  // namespace tolvin
