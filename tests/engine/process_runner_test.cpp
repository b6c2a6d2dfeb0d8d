// Starting programs: exit codes, start failures, working folder, output, and stopping.
#include "engine/os/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "engine/os/stop_signal.h"
#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

using testing::TempDir;

// A program that ran and failed still counts as started: Started and ExitCode are separate, and
// Succeeded needs 0. 255 is the highest code a shell's exit can hand back.
TEST(RunAndWait, ReturnsTheProgramsExitCode) {
    for (int code : {0, 2, 255}) {
        auto result = RunAndWait({"/bin/sh", {"-c", "exit " + std::to_string(code)}});
        EXPECT_TRUE(result.Started);
        EXPECT_EQ(result.ExitCode, code);
        EXPECT_EQ(result.Succeeded(), code == 0);
    }
}

TEST(RunAndWait, AProgramThatCannotStartIsNotASuccess) {
    TempDir dir;
    testing::WriteFile(dir.Path() + "not-executable", "#!/bin/sh\nexit 0\n");
    for (const std::string& program :
         {std::string("/no/such/program"), dir.Path() + "not-executable",
          std::string("no-such-program-on-path")}) {
        auto result = RunAndWait({program, {}});
        EXPECT_FALSE(result.Started) << program;
        EXPECT_FALSE(result.Succeeded()) << program;
    }
}

// The callback holds a reference to output, which must therefore outlive the request and its
// copies. It appends, because output may come in several pieces.
RunRequest Capturing(std::vector<std::string> arguments, std::string& output) {
    RunRequest request{"/bin/sh", std::move(arguments)};
    request.OnStdout = [&output](std::string_view bytes) { output.append(bytes); };
    return request;
}

// After the script, "sh" becomes $0 and "a b*" becomes $1. It comes back unsplit and unexpanded,
// so arguments reach the program as given.
TEST(RunAndWait, RunsInTheWorkingFolderWithStdoutThroughAPipe) {
    TempDir dir;
    std::string output;
    RunRequest request = Capturing({"-c", "pwd; echo \"$1\"", "sh", "a b*"}, output);
    request.WorkingFolder = dir.Path();
    ASSERT_TRUE(RunAndWait(request).Succeeded());
    std::string expectedFolder = dir.Path();
    expectedFolder.pop_back();
    EXPECT_EQ(output, expectedFolder + "\na b*\n");
}

// Five million bytes are far more than a pipe holds by default, so the output has to be read while
// the program runs; waiting for its exit first would block both sides for good.
TEST(RunAndWait, ReadsAllOfALargeOutputAndTheExitCodeAfterIt) {
    std::string output;
    const auto result =
        RunAndWait(Capturing({"-c", "head -c 5000000 /dev/zero | tr '\\0' x; exit 3"}, output));
    EXPECT_EQ(result.ExitCode, 3);
    EXPECT_EQ(output.size(), 5000000u);
    EXPECT_EQ(output.find_first_not_of('x'), std::string::npos);
}

// The script writes 10011 bytes to stderr, 10000 times "a" and the 11 of "last words\n", and the
// tail keeps the last kErrorTailBytes of them. Only the second pass reads stdout, so output holds
// "out\n" once.
TEST(RunAndWait, KeepsTheEndOfWhatTheProgramSaysOnStderr) {
    // Without a reader of stdout, and with one: stderr is kept apart either way.
    const std::string script =
        "echo out; head -c 10000 /dev/zero | tr '\\0' a >&2; echo last words >&2; exit 2";
    std::string output;
    for (const bool reading : {false, true}) {
        RunRequest request{"/bin/sh", {"-c", script}};
        if (reading) request = Capturing({"-c", script}, output);
        const auto result = RunAndWait(request);
        EXPECT_EQ(result.ExitCode, 2);
        ASSERT_EQ(result.ErrorTail.size(), kErrorTailBytes);
        EXPECT_EQ(result.ErrorTail.substr(result.ErrorTail.size() - 11), "last words\n");
    }
    EXPECT_EQ(output, "out\n");
}

// sleep inherits the pipe, so end of file comes only after a minute; the run has to finish with
// the shell instead. echo $! prints the helper's pid, by which the test ends it.
TEST(RunAndWait, AHelperLeftHoldingTheOutputDoesNotHoldTheRun) {
    std::string output;
    const auto start = std::chrono::steady_clock::now();
    // The helper keeps the pipe open for a minute after the program has ended.
    const auto result = RunAndWait(Capturing({"-c", "sleep 60 & echo $!"}, output));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.Succeeded());
    EXPECT_LT(took, std::chrono::seconds(10));
    ASSERT_FALSE(output.empty());
    ::kill(static_cast<pid_t>(std::stol(output)), SIGKILL);
}

// exec puts sleep in the shell's own process, so the child that is stopped is also the one holding
// the pipe.
TEST(RunAndWait, AStopEndsTheRunningChildAtOnce) {
    StopSignal stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.RequestStop();
    });
    std::string output;
    // Reading its output, too, ends with the stop.
    RunRequest request = Capturing({"-c", "echo started; exec sleep 60"}, output);
    request.Stop = &stop;
    const auto result = RunAndWait(request);
    stopper.join();
    EXPECT_TRUE(result.Stopped);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(output, "started\n");
    // Once stopped, nothing new starts.
    RunRequest next{"/bin/true", {}};
    next.Stop = &stop;
    EXPECT_FALSE(RunAndWait(next).Started);
}

// A process is gone for good when no pid names it or it is a zombie waiting to be reaped.
bool ProcessIsGone(pid_t pid) {
    // The fields are split at blanks, which works for command names without one, such as (sh) and
    // (sleep).
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    if (!(stat >> pidText >> name >> state)) return true;
    return state == "Z" || state == "X";
}

TEST(RunAndWait, AChildEndsWithTheProgramThatStartedIt) {
    TempDir dir;
    const std::string pidFile = dir.Path() + "child.pid";
    // A program that is killed outright (no handler, no clean-up) while its archiver runs.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // $0 is pidFile. The pid is written to another file and moved into place, so the reader
        // below never sees half of it, and exec keeps $$ valid for sleep.
        RunAndWait(
            {"/bin/sh",
             {"-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; exec sleep 60", pidFile}});
        ::_exit(0);
    }
    pid_t child = 0;
    // Waits at most about 500 times 10 ms, 5 seconds; child stays 0 until a pid can be read.
    for (int i = 0; i < 500 && child == 0; ++i) {
        std::ifstream in(pidFile);
        if (!(in >> child)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // With a pid of 0, the kill at the end would signal the test's own process group.
    ASSERT_GT(child, 0);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ProcessIsGone(child);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the child " << child << " outlived the program that started it";
    if (!gone) ::kill(child, SIGKILL);
}

// The empty parts that "::" adds to PATH mean the current folder by POSIX rules, and the planted
// file is executable, so the runner's own search has to keep it from starting.
TEST(RunAndWait, ABareNameIsNeverTakenFromTheCurrentFolder) {
    TempDir dir;
    testing::WriteFile(dir.Path() + "tolvin-planted", "#!/bin/sh\nexit 0\n");
    ::chmod((dir.Path() + "tolvin-planted").c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (oldPath + "::").c_str(), 1);
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    const auto result = RunAndWait({"tolvin-planted", {}});
    ASSERT_EQ(::chdir(before), 0);
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_FALSE(result.Started);
}

}  // namespace
}  // namespace tolvin
