// Starting programs: exit codes, start failures, working folder, output, and stopping.
#include "engine/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/stop_signal.h"
#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

using testing::TempDir;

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

RunRequest Capturing(std::vector<std::string> arguments, std::string& output) {
    RunRequest request{"/bin/sh", std::move(arguments)};
    request.OnStdout = [&output](std::string_view bytes) { output.append(bytes); };
    return request;
}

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

TEST(RunAndWait, ReadsAllOfALargeOutputAndTheExitCodeAfterIt) {
    std::string output;
    const auto result =
        RunAndWait(Capturing({"-c", "head -c 5000000 /dev/zero | tr '\\0' x; exit 3"}, output));
    EXPECT_EQ(result.ExitCode, 3);
    EXPECT_EQ(output.size(), 5000000u);
    EXPECT_EQ(output.find_first_not_of('x'), std::string::npos);
}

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

}  // namespace
}  // namespace tolvin
