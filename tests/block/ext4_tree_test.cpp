// An ext4 image's whole tree read back: images made by mke2fs and changed by debugfs, CRC-32s
// as 7za computes them from the files that went in.
#include "engine/image/ext4_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <vector>

#include "engine/os/stop_signal.h"
#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::Debugfs;
using testing::MakeExt4Image;
using testing::RandomBytes;
using testing::RunTool;
using testing::TempDir;
using testing::WriteFile;

// The tests on contents and on links go through the whole reading once per layout. An empty
// Options stands for the default layout, and the link test also uses that to decide where a long
// target must have ended up.
struct Layout {
    const char* Name;
    std::vector<std::string> Options;  // for mke2fs
};
// Small files and links go into the inode itself with inline data.
const Layout kLayouts[] = {{"blocks", {}}, {"inline data", {"-O", "inline_data"}}};

// The CRC-32 7za reports for a host file.
std::uint32_t Crc32Of(const std::string& path) {
    std::string out;
    // A failure gives 0 instead of throwing, so the caller's comparison fails for any file whose
    // real CRC-32 is not 0. The CRC-32 of an empty file is 0 as well.
    if (RunTool("7za", {"h", "-scrcCRC32", "--", path}, &out) != 0) return 0;
    std::smatch m;
    // The eight hex digits must open a line and be followed by spaces, a size and two more spaces,
    // which keeps other output from matching. A line "CBF43926 9  check" gives CBF43926. The match
    // points into out, so out has to live until the number is read.
    if (!std::regex_search(out, m, std::regex(R"((?:^|\n)([0-9A-F]{8}) +\d+  )"))) return 0;
    return static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
}

// Comparing whole sets shows an extra path as well as a missing one, which looking up the expected
// paths alone would not.
std::set<std::string> Paths(const ImageTree& tree) {
    std::set<std::string> paths;
    for (const auto& [path, node] : tree.Nodes) paths.insert(path);
    return paths;
}

// vfs_cap_data as the kernel stores it: the revision word, then little-endian words.
std::string CapabilityValue(std::uint32_t revision, const std::vector<std::uint32_t>& words) {
    std::string value;
    for (std::uint32_t word : words) {
        // Only the first word meets an empty value, so the revision goes into that word alone.
        // Revision 0x02000000 with a first word of 0 gives the bytes 00 00 00 02.
        if (value.empty()) word |= revision;
        // Shifting puts the low byte first whatever the host's byte order: 0x3000 becomes 00 30 00
        // 00.
        for (int i = 0; i < 4; ++i) value.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
    }
    return value;
}

TEST(Ext4Tree, EveryPathWithItsSizeAndCrc32) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.Name);
        TempDir dir;
        // The large file is three whole MiB and 7 bytes, so its last block is mostly padding that
        // must count in neither the size nor the CRC-32.
        const std::map<std::string, std::string> files = {
            {"check", "123456789"},
            {"empty", ""},
            {"small.txt", RandomBytes(150, 4)},
            {"app/Foo/Foo.apk", RandomBytes(3 * 1024 * 1024 + 7, 5)},  // several reads
            {"a/b/c/d/deep.txt", "deep"},
        };
        const std::string img = dir.Path() + "img";
        MakeExt4Image(dir.Path() + "tree", files, img, 32, layout.Options);

        const ImageTree tree = ReadExt4Tree(img);
        // Without a good tree the lookups by at() below would throw, so the test ends here, before
        // any remaining layout.
        ASSERT_TRUE(tree.Ok()) << tree.Result.Message;
        // The folders were never listed in files: they come from the files' paths, and mke2fs adds
        // /lost+found itself.
        EXPECT_EQ(Paths(tree), (std::set<std::string>{"/", "/a", "/a/b", "/a/b/c", "/a/b/c/d",
                                                      "/a/b/c/d/deep.txt", "/app", "/app/Foo",
                                                      "/app/Foo/Foo.apk", "/check", "/empty",
                                                      "/lost+found", "/small.txt"}));
        for (const auto& [path, content] : files) {
            SCOPED_TRACE(path);
            const TreeNode& node = tree.Nodes.at("/" + path);
            EXPECT_EQ(node.Kind, TreeNodeKind::File);
            EXPECT_EQ(node.Size, content.size());
            EXPECT_EQ(node.Crc32, Crc32Of(dir.Path() + "tree/" + path));
        }
        EXPECT_EQ(tree.Nodes.at("/check").Crc32, 0xCBF43926u);  // CRC-32's own check value
        // A folder has blocks of its own on disk, yet its node must report a size of 0.
        for (const char* folder : {"/", "/a/b/c", "/lost+found"}) {
            EXPECT_EQ(tree.Nodes.at(folder).Kind, TreeNodeKind::Folder) << folder;
            EXPECT_EQ(tree.Nodes.at(folder).Size, 0u) << folder;
        }
    }
}

TEST(Ext4Tree, OwnersModesLabelsAndCapabilitiesAsDebugfsSetThem) {
    struct Case {
        std::string Path;
        bool Folder;
        std::uint32_t Uid, Gid, Mode;
        std::string Label;       // stored as is; "" for none
        std::string Capability;  // stored as is; "" for none
        // A label may be stored with a closing NUL, which the reader must drop. The s suffix on
        // those literals keeps the written \0, where a plain char pointer would end before it.
        std::string ExpectedLabel;
        // The permitted set alone, its high half above its low one. For netd the words after the
        // first are permitted 0x3000, inheritable 0x1, then the high halves 0x1 and 0, which gives
        // 0x1'00003000. The last word of revision 3 is a root id and adds nothing.
        std::uint64_t ExpectedCapabilities;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"/bin/netd", false, 0, 3003, 06755, "u:object_r:netd_exec:s0\0"s,
         CapabilityValue(0x02000000, {0, 0x3000, 0x1, 0x1, 0}), "u:object_r:netd_exec:s0",
         0x1'00003000},
        // Revision 1 has the lower half only; the owner's ids need all 32 bits.
        {"/bin/ping", false, 70000, 70001, 0750, "u:object_r:ping_exec:s0",
         CapabilityValue(0x01000000, {0, 0x2000, 0}), "u:object_r:ping_exec:s0", 0x2000},
        {"/bin/rootless", false, 1000, 1000, 0700, "",
         CapabilityValue(0x03000000, {0, 0x400, 0, 0x80000000, 0, 1000}), "", 0x80000000'00000400},
        {"/shared", true, 1000, 9997, 01771, "u:object_r:shared_file:s0\0"s, "",
         "u:object_r:shared_file:s0", 0},
    };
    TempDir dir;
    const std::string img = dir.Path() + "img";
    MakeExt4Image(dir.Path() + "tree",
                  {{"bin/netd", "n"}, {"bin/ping", "p"}, {"bin/rootless", "r"}}, img, 16);
    // The folder is made here because the image is built from a list of files, and this one holds
    // none.
    Debugfs(img, "mkdir /shared", true);
    for (const Case& c : cases) {
        char mode[16];
        // The mode field of an inode also holds the file type, so it must be written along with
        // the permissions: 06755 for a file becomes 0106755, and 01771 for a folder 041771. The
        // reader has to take the type off again to match Mode.
        std::snprintf(mode, sizeof mode, "0%o", (c.Folder ? 040000u : 0100000u) | c.Mode);
        Debugfs(img, "sif " + c.Path + " uid " + std::to_string(c.Uid), true);
        Debugfs(img, "sif " + c.Path + " gid " + std::to_string(c.Gid), true);
        Debugfs(img, "sif " + c.Path + " mode " + mode, true);
        for (const auto& [key, value] : {std::pair{"security.selinux", c.Label},
                                         std::pair{"security.capability", c.Capability}}) {
            // No attribute is written at all here, so the reader meets a missing one and not an
            // empty one.
            if (value.empty()) continue;
            // The value goes through a file because it can hold NUL bytes, which a command's text
            // could not carry.
            WriteFile(dir.Path() + "value", value);
            Debugfs(img, "ea_set -f " + dir.Path() + "value " + c.Path + " " + key, true);
        }
    }

    const ImageTree tree = ReadExt4Tree(img);
    ASSERT_TRUE(tree.Ok()) << tree.Result.Message;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        const TreeNode& node = tree.Nodes.at(c.Path);
        EXPECT_EQ(node.Kind, c.Folder ? TreeNodeKind::Folder : TreeNodeKind::File);
        EXPECT_EQ(node.Uid, c.Uid);
        EXPECT_EQ(node.Gid, c.Gid);
        EXPECT_EQ(node.Mode, c.Mode);
        EXPECT_EQ(node.Label, c.ExpectedLabel);
        EXPECT_EQ(node.Capabilities, c.ExpectedCapabilities);
    }
}

TEST(Ext4Tree, LinksAreReadAndNeverFollowed) {
    // 17 + 90 + 9 = 116 bytes.
    const std::string longTarget = "/system/priv-app/" + std::string(90, 'L') + "/base.apk";
    struct Case {
        std::string Path, Target;
    };
    const Case cases[] = {
        {"/lib", "/system/lib"},  // a folder in the image, by an absolute path
        {"/app/Foo/up", ".."},    // the folder above, by a relative one
        {"/app/Foo/nowhere", "../../missing"},
        {"/long", longTarget},  // longer than the inode's 60 bytes
    };
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.Name);
        TempDir dir;
        const std::string img = dir.Path() + "img";
        MakeExt4Image(dir.Path() + "tree",
                      {{"system/lib/libc.so", "c"}, {"app/Foo/Foo.apk", "apk"}}, img, 16,
                      layout.Options);
        for (const Case& c : cases) Debugfs(img, "symlink " + c.Path + " " + c.Target, true);
        // The long link must be what it is meant to be: in a block of its own, or inline.
        EXPECT_NE(Debugfs(img, "stat /long")
                      .find(layout.Options.empty() ? "Blockcount: 8" : "Flags: 0x10000000"),
                  std::string::npos);

        const ImageTree tree = ReadExt4Tree(img);
        ASSERT_TRUE(tree.Ok()) << tree.Result.Message;
        // Nothing is listed below /lib or /app/Foo/up, although both lead to folders with
        // contents. Following the second would also come back to /app/Foo without end.
        EXPECT_EQ(Paths(tree), (std::set<std::string>{"/", "/app", "/app/Foo", "/app/Foo/Foo.apk",
                                                      "/app/Foo/nowhere", "/app/Foo/up", "/lib",
                                                      "/long", "/lost+found", "/system",
                                                      "/system/lib", "/system/lib/libc.so"}));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Path);
            const TreeNode& node = tree.Nodes.at(c.Path);
            EXPECT_EQ(node.Kind, TreeNodeKind::Link);
            EXPECT_EQ(node.LinkTarget, c.Target);
            // A link's size is the length of its target, 116 for /long, whether or not the target
            // exists.
            EXPECT_EQ(node.Size, c.Target.size());
            EXPECT_EQ(node.Crc32, 0u);
        }
    }
}

TEST(Ext4Tree, AStopOrAnUnreadableImageFailsTheWholeReading) {
    TempDir dir;
    const std::string img = dir.Path() + "img";
    MakeExt4Image(dir.Path() + "tree", {{"a/b/file", RandomBytes(2 * 1024 * 1024, 6)}}, img, 16);

    StopSignal stop;
    // The stop is requested before the reading starts, so the result does not depend on timing.
    stop.RequestStop();
    ImageTree tree = ReadExt4Tree(img, &stop);
    EXPECT_EQ(tree.Result.Status, ExtStatus::Stopped);
    EXPECT_TRUE(tree.Nodes.empty());

    WriteFile(dir.Path() + "not-an-image", RandomBytes(1024 * 1024, 7));
    tree = ReadExt4Tree(dir.Path() + "not-an-image");
    EXPECT_EQ(tree.Result.Status, ExtStatus::CannotOpen);

    // A second name for a folder (debugfs links whatever it is told) makes a loop.
    const std::string looped = dir.Path() + "looped";
    // Each kind of damage gets its own copy, so that neither can cause the other's failure.
    std::filesystem::copy_file(img, looped);
    // A walk without a check for this would go on through /a/b/again/b/again and so on.
    Debugfs(looped, "link /a /a/b/again", true);
    // A folder's block overwritten: its checksum no longer matches.
    const std::string damaged = dir.Path() + "damaged";
    std::filesystem::copy_file(img, damaged);
    // stol takes the first number printed and ignores what follows it. The image has no inline
    // data, so the folder does have a block.
    const long block = std::stol(Debugfs(damaged, "blocks /a/b"));
    {
        // Opening for reading as well as writing keeps the rest of the image, where writing alone
        // would empty the file. The inner scope closes the stream, so the bytes are written out
        // before the image is read.
        std::fstream out(damaged, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(block * 4096);
        out.write(RandomBytes(4096, 8).data(), 4096);
    }
    for (const std::string& bad : {looped, damaged}) {
        SCOPED_TRACE(bad);
        tree = ReadExt4Tree(bad);
        EXPECT_EQ(tree.Result.Status, ExtStatus::Failed);
        EXPECT_FALSE(tree.Result.Message.empty());
        // What was read before the fault was met must not be handed out as if it were the whole
        // tree.
        EXPECT_TRUE(tree.Nodes.empty());
    }
}

}  // namespace
}  // namespace tolvin::block
