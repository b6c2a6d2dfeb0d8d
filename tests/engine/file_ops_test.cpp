// Small file operations the engine builds on.
#include "engine/os/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "engine/os/stop_signal.h"
#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Zero stands for missing, empty and folder alike, so a caller that must tell these apart needs
// another check.
TEST(GetFileSizeOrZero, IsZeroForMissingEmptyAndFolders) {
    TempDir dir;
    WriteFile(dir.File("empty"), "");
    WriteFile(dir.File("five"), "12345");
    EXPECT_EQ(GetFileSizeOrZero(dir.Path() + "missing"), 0u);
    EXPECT_EQ(GetFileSizeOrZero(dir.Path() + "empty"), 0u);
    // A folder often has a size of its own in the file system, such as 4096, so the zero has to
    // come from its kind.
    EXPECT_EQ(GetFileSizeOrZero(dir.Path()), 0u);
    EXPECT_EQ(GetFileSizeOrZero(dir.Path() + "five"), 5u);
}

// Sizes past 32 bits are read whole; exactly 4 GiB once read as 0, that is as no file. The
// files are sparse, so they take no room on the disk.
TEST(GetFileSizeOrZero, ReadsSizesPast4GiBWhole) {
    constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
    // Cut to 32 bits, 4 GiB would read as 0, 4 GiB + 5 as 5 and 9 GiB as 1 GiB. The first size,
    // 4294967295, is the largest that still fits and would turn negative in a signed 32-bit
    // number.
    for (const std::uint64_t size : {4 * kGiB - 1, 4 * kGiB, 4 * kGiB + 5, 9 * kGiB}) {
        SCOPED_TRACE(size);
        TempDir dir;
        const std::string path = dir.File("sparse");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // The result is checked only after the close, because a failing ASSERT returns from the
        // test at once and would leave the descriptor open.
        const int truncated = ::ftruncate(fd, static_cast<off_t>(size));
        ::close(fd);
        ASSERT_EQ(truncated, 0);
        EXPECT_EQ(GetFileSizeOrZero(path), size);
    }
}

TEST(CopyFileReplacing, ReplacesTheTargetAndNeverLeavesAHalfCopy) {
    TempDir dir;
    WriteFile(dir.File("src"), "new content");
    WriteFile(dir.File("dst"), "old");
    EXPECT_TRUE(CopyFileReplacing(dir.Path() + "src", dir.Path() + "dst"));
    EXPECT_EQ(ReadFile(dir.Path() + "dst"), "new content");
    // A missing source must be noticed before the target is touched, so the content of the first
    // copy stays.
    EXPECT_FALSE(CopyFileReplacing(dir.Path() + "missing", dir.Path() + "dst"));
    EXPECT_EQ(ReadFile(dir.Path() + "dst"), "new content");
    // The folders above the target are not created; the copy fails instead.
    EXPECT_FALSE(CopyFileReplacing(dir.Path() + "src", dir.Path() + "no/such/folder/x"));
}

// The iterator also lists names that start with a dot, so a temporary file left by a copy shows up
// whatever it is called.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(CopyFile, AStopEndsALargeCopyAtOnceAndLeavesNoCopyBehind) {
    TempDir dir;
    const std::string source = dir.Path() + "big.zip";
    // Sparse, yet copied byte by byte all the same (the kernel copy writes its holes out),
    // so a copy of it takes seconds.
    WriteFile(source, "");
    std::filesystem::resize_file(source, std::uintmax_t{1} << 30);
    // This target exists beforehand, so a stopped replacement can be seen to keep it. The target
    // to.zip does not exist and must not appear.
    WriteFile(dir.Path() + "replaced.zip", "earlier");

    using Copy = std::function<bool(StopSignal*)>;
    const std::vector<std::pair<std::string, Copy>> copies = {
        {"CopyFileTo",
         [&](StopSignal* stop) { return CopyFileTo(source, dir.Path() + "to.zip", stop); }},
        {"CopyFileReplacing",
         [&](StopSignal* stop) {
             return CopyFileReplacing(source, dir.Path() + "replaced.zip", stop);
         }},
    };
    for (const auto& [name, copy] : copies) {
        SCOPED_TRACE(name);
        StopSignal stop;
        // Written by the stopper thread and read here only after join(), which orders the two
        // accesses. Reading it earlier would be a data race.
        std::chrono::steady_clock::time_point stoppedAt;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Taken before the request, so the time measured below includes the request itself.
            stoppedAt = std::chrono::steady_clock::now();
            stop.RequestStop();
        });
        const bool copied = copy(&stop);
        const auto endedAt = std::chrono::steady_clock::now();
        stopper.join();
        // Only a copy that succeeded before the stop was asked for is excused. One that ends after
        // it and still succeeds fails the check below. GTEST_SKIP returns from the whole test, so
        // the remaining copies are not tried either.
        if (copied && endedAt < stoppedAt) {
            GTEST_SKIP() << "this file system copied 1 GiB within 100 ms (it shares the "
                            "blocks), so there is no copy in progress to stop";
        }
        EXPECT_FALSE(copied) << "the copy went on after the stop";
        EXPECT_LT(endedAt - stoppedAt, std::chrono::milliseconds(500));
        // Both copies work in the same folder, so each round expects these two names and nothing
        // else, neither a partial target nor a temporary file.
        EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"big.zip", "replaced.zip"}));
        EXPECT_EQ(ReadFile(dir.Path() + "replaced.zip"), "earlier");
    }
}

TEST(RemoveTree, RemovesLinksWithoutFollowingThem) {
    TempDir dir;
    WriteFile(dir.File("keep/precious"), "p");
    WriteFile(dir.File("tree/a/b"), "x");
    // The link inside the tree points to a folder outside it. A removal that went through the link
    // would delete keep/precious.
    ASSERT_EQ(symlink((dir.Path() + "keep").c_str(), (dir.Path() + "tree/link").c_str()), 0);
    RemoveTree(dir.Path() + "tree");
    EXPECT_FALSE(PathExists(dir.Path() + "tree"));
    EXPECT_EQ(ReadFile(dir.Path() + "keep/precious"), "p");
}

}  // namespace
}  // namespace tolvin
