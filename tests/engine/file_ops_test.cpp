// Small file operations the engine builds on.
#include "engine/file_ops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(EmptyFolder, DeletesOnlyFilesLyingDirectlyInTheFolder) {
    TempDir dir;
    WriteFile(dir.File("f/a.txt"), "a");
    WriteFile(dir.File("f/b"), "b");
    WriteFile(dir.File("f/sub/c.txt"), "c");
    WriteFile(dir.File("f/sub/deeper/d.txt"), "d");
    EmptyFolder(dir.Path() + "f");
    EXPECT_FALSE(PathExists(dir.Path() + "f/a.txt"));
    EXPECT_FALSE(PathExists(dir.Path() + "f/b"));
    EXPECT_EQ(ReadFile(dir.Path() + "f/sub/c.txt"), "c");
    EXPECT_EQ(ReadFile(dir.Path() + "f/sub/deeper/d.txt"), "d");
    EXPECT_TRUE(IsFolder(dir.Path() + "f"));
    EmptyFolder(dir.Path() + "missing");  // nothing happens
}

TEST(GetFileSizeOrZero, IsZeroForMissingEmptyAndFolders) {
    TempDir dir;
    WriteFile(dir.File("empty"), "");
    WriteFile(dir.File("five"), "12345");
    EXPECT_EQ(GetFileSizeOrZero(dir.Path() + "missing"), 0u);
    EXPECT_EQ(GetFileSizeOrZero(dir.Path() + "empty"), 0u);
    EXPECT_EQ(GetFileSizeOrZero(dir.Path()), 0u);
    EXPECT_EQ(GetFileSizeOrZero(dir.Path() + "five"), 5u);
}

TEST(CopyFileReplacing, ReplacesTheTargetAndNeverLeavesAHalfCopy) {
    TempDir dir;
    WriteFile(dir.File("src"), "new content");
    WriteFile(dir.File("dst"), "old");
    EXPECT_TRUE(CopyFileReplacing(dir.Path() + "src", dir.Path() + "dst"));
    EXPECT_EQ(ReadFile(dir.Path() + "dst"), "new content");
    EXPECT_FALSE(CopyFileReplacing(dir.Path() + "missing", dir.Path() + "dst"));
    EXPECT_EQ(ReadFile(dir.Path() + "dst"), "new content");
    EXPECT_FALSE(CopyFileReplacing(dir.Path() + "src", dir.Path() + "no/such/folder/x"));
}

TEST(RemoveTree, RemovesLinksWithoutFollowingThem) {
    TempDir dir;
    WriteFile(dir.File("keep/precious"), "p");
    WriteFile(dir.File("tree/a/b"), "x");
    ASSERT_EQ(symlink((dir.Path() + "keep").c_str(), (dir.Path() + "tree/link").c_str()), 0);
    RemoveTree(dir.Path() + "tree");
    EXPECT_FALSE(PathExists(dir.Path() + "tree"));
    EXPECT_EQ(ReadFile(dir.Path() + "keep/precious"), "p");
}

}  // namespace
}  // namespace tolvin
