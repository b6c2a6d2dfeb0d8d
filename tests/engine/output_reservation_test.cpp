// Names in NewRom held against other runs on the same workspace: in this process, in
// another one, and after that other one was killed.
#include "engine/rom/output_reservation.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/os/file_ops.h"
#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

using testing::TempDir;
using Names = std::vector<std::string>;

Names NamesOf(const OutputReservation& reservation) {
    Names names;
    for (const auto& output : reservation.Outputs()) names.push_back(output.Name);
    return names;
}

TEST(OutputReservation, ANameHeldByARunningJobGoesToTheNextFreeNumber) {
    TempDir dir;
    const std::string folder = dir.Path();
    {
        const OutputReservation first(folder, {"/a/update.zip", "/a/other.zip"});
        EXPECT_EQ(NamesOf(first), (Names{"update.zip", "other.zip"}));
        {
            // Two ROMs of one name in the second job, too: neither takes the first job's name.
            const OutputReservation second(folder, {"/b/update.zip", "/c/update.zip"});
            EXPECT_EQ(NamesOf(second), (Names{"update (2).zip", "update (3).zip"}));
            EXPECT_EQ(second.Outputs()[0].HeldElsewhere, "update.zip");
            EXPECT_EQ(second.Outputs()[1].HeldElsewhere, "");
        }
        const OutputReservation third(folder, {"/d/update.zip"});
        EXPECT_EQ(NamesOf(third), Names{"update (2).zip"}) << "the second job gave its names up";
    }
    // A later run on its own replaces an earlier output, as always; no record stays behind.
    const OutputReservation alone(folder, {"/e/update.zip"});
    EXPECT_EQ(NamesOf(alone), Names{"update.zip"});
    EXPECT_TRUE(alone.Outputs()[0].HeldElsewhere.empty());
}

TEST(OutputReservation, ARunInAnotherProgramHoldsItsNameUntilThatProgramIsGone) {
    TempDir dir;
    const std::string folder = dir.Path();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // Killed while it holds the name: it never gets to give it up.
        const OutputReservation held(folder, {"/x/big.zip"});
        [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    {
        const OutputReservation mine(folder, {"/y/big.zip"});
        EXPECT_EQ(NamesOf(mine), Names{"big (2).zip"});
    }
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    const OutputReservation after(folder, {"/y/big.zip"});
    EXPECT_EQ(NamesOf(after), Names{"big.zip"});
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(OutputReservation, AFolderThatCannotBeWrittenStillGetsTheJobsOwnNames) {
    const OutputReservation reservation("/nonexistent-folder/NewRom/", {"/a/u.zip", "/b/u.zip"});
    EXPECT_EQ(NamesOf(reservation), (Names{"u.zip", "u (2).zip"}));
}

}  // namespace
}  // namespace tolvin
