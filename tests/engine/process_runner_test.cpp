// Starting programs: exit codes, start failures, working folder, output, and stopping.
#include "engine/process_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/stop_signal.h"
#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

using testing::ReadFile;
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

TEST(RunAndWait, RunsInTheWorkingFolderWithStdoutToTheFile) {
    TempDir dir;
    RunRequest request{
        "/bin/sh", {"-c", "pwd; echo \"$1\"", "sh", "a b*"}, dir.Path(), dir.Path() + "out.txt"};
    ASSERT_TRUE(RunAndWait(request).Succeeded());
    std::string expectedFolder = dir.Path();
    expectedFolder.pop_back();
    EXPECT_EQ(ReadFile(dir.Path() + "out.txt"), expectedFolder + "\na b*\n");
}

TEST(RunAndWait, AStopEndsTheRunningChildAtOnce) {
    StopSignal stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.RequestStop();
    });
    RunRequest request{"/bin/sleep", {"60"}, {}, {}, &stop};
    const auto result = RunAndWait(request);
    stopper.join();
    EXPECT_TRUE(result.Stopped);
    EXPECT_FALSE(result.Succeeded());
    // Once stopped, nothing new starts.
    EXPECT_FALSE(RunAndWait({"/bin/true", {}, {}, {}, &stop}).Started);
}

}  // namespace
}  // namespace tolvin
