// EROFS images read with Tolvin's own reader: images made by mkfs.erofs from trees whose
// owners, modes, labels, capabilities, links and hard links are known, in each layout the
// writer offers, and images damaged or made with what Tolvin cannot write again.
#include "engine/image/erofs_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine/image/erofs_format.h"
#include "engine/image/erofs_tree.h"
#include "tests/support/block_fixture.h"
#include "tests/support/erofs_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::CapabilityValue;
using testing::MakeErofsImage;
using testing::SystemTree;
using testing::TempDir;
using testing::TreeEntry;

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the image
// can be opened as soon as this returns.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string XattrOf(const ErofsNode& node, const std::string& name) {
    for (const auto& xattr : node.Xattrs) {
        if (xattr.Name == name) return xattr.Value;
    }
    // A text no real value is expected to have, so that a missing attribute differs from an empty
    // one. The capability check below uses the same text as its wanted value for entries without
    // capabilities.
    return "<none>";
}

// One way to run mkfs.erofs and what the reader must then report: Options go to the tool,
// Compressed and PclusterBlocks are compared with the settings read from the image. PclusterBlocks
// counts 4096-byte blocks, so -C16384 gives 16384 / 4096 = 4.
struct Layout {
    const char* Name;
    std::vector<std::string> Options;
    bool Compressed;
    std::uint16_t PclusterBlocks;
};
const Layout kLayouts[] = {
    {"plain", {}, false, 1},
    {"lz4", {"-zlz4"}, true, 1},
    {"lz4hc big clusters", {"-zlz4hc", "-C16384"}, true, 4},
    {"lz4hc tail packing", {"-zlz4hc", "-Eztailpacking"}, true, 1},
    {"legacy indexes", {"-zlz4", "-Elegacy-compress"}, true, 1},
};

class ErofsImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so without root no image is made
        // at all.
        if (::geteuid() != 0) GTEST_SKIP() << "labels and owners can only be set by root";
    }
    TempDir dir;
};

TEST_F(ErofsImageTest, ReadsEveryPathsMetadataAsTheTreeHadIt) {
    const auto tree = SystemTree();
    for (const auto& layout : kLayouts) {
        SCOPED_TRACE(layout.Name);
        const std::string image = dir.Path() + layout.Name + ".img";
        MakeErofsImage(dir.Path() + layout.Name, tree, image, layout.Options);

        ErofsReadResult error;
        auto opened = ErofsImage::Open(image, &error);
        ASSERT_TRUE(opened) << error.Message;
        std::map<std::string, ErofsNode> nodes;
        const ErofsReadResult read = opened->ReadTree(nodes);
        ASSERT_TRUE(read.Ok) << read.Message;
        const ErofsSettings& settings = opened->Settings();
        // The UUID and the build time are not among the layout's options, so they have to match
        // what the fixture gives mkfs.erofs; a change there needs the same change here.
        EXPECT_EQ(settings.UuidText(), "6c1d0b6e-8f5a-4f4e-9a43-0d7c5b2e1f00");
        EXPECT_EQ(settings.BuildTime, 1262304000u);
        EXPECT_EQ(settings.Compressed, layout.Compressed);
        EXPECT_EQ(settings.MaxPclusterBlocks, layout.PclusterBlocks);
        EXPECT_TRUE(opened->Unreproducible().empty());

        for (const auto& [path, entry] : tree) {
            SCOPED_TRACE(path);
            ASSERT_EQ(nodes.count(path), 1u);
            const ErofsNode& node = nodes.at(path);
            // A hard link's Content is the path of the entry it links to. Its owner, mode, label
            // and size are therefore expected from that entry, since both names lead to one inode.
            const TreeEntry& want =
                entry.Type == TreeEntry::Kind::HardLink ? tree.at(entry.Content) : entry;
            EXPECT_EQ(node.Uid, want.Uid);
            EXPECT_EQ(node.Gid, want.Gid);
            EXPECT_EQ(node.Mtime, static_cast<std::uint64_t>(want.Mtime));
            // The label is stored with its closing NUL, and the reader hands the value over raw,
            // so the wanted text needs that byte as well.
            EXPECT_EQ(XattrOf(node, "security.selinux"), want.Label + std::string(1, '\0'));
            EXPECT_EQ(XattrOf(node, "security.capability"),
                      want.Capabilities ? CapabilityValue(want.Capabilities) : "<none>");
            switch (want.Type) {
                case TreeEntry::Kind::File:
                case TreeEntry::Kind::HardLink:
                    EXPECT_EQ(node.Kind, ErofsKind::File);
                    // The node's mode carries the file type bits too: 0100000 marks a regular
                    // file, so a tree entry of 0644 is read as 0100644.
                    EXPECT_EQ(node.Mode, 0100000u | want.Mode);
                    EXPECT_EQ(node.Size, want.Content.size());
                    break;
                case TreeEntry::Kind::Folder:
                    EXPECT_EQ(node.Kind, ErofsKind::Folder);
                    break;
                case TreeEntry::Kind::Link:
                    EXPECT_EQ(node.Kind, ErofsKind::Link);
                    EXPECT_EQ(node.LinkTarget, want.Content);
                    break;
            }
        }
        // Two names of one file must give the same inode number and a link count of 2. A copy with
        // equal content would pass the checks in the loop above but fail here.
        EXPECT_EQ(nodes.at("/system/bin/ping").Nid, nodes.at("/system/bin/ping6").Nid);
        EXPECT_EQ(nodes.at("/system/bin/ping").Links, 2u);
        EXPECT_EQ(nodes.at("/system/etc").Kind, ErofsKind::Folder);
        EXPECT_EQ(nodes.at("/").Kind, ErofsKind::Folder);
    }
}

// The tree taken out onto the host is the tree the image holds: bytes, owners, modes, labels,
// capabilities, times and hard links, whatever the layout.
TEST_F(ErofsImageTest, TakesTheTreeOutWithEveryFilesMetadata) {
    const auto tree = SystemTree();
    for (const auto& layout : {kLayouts[0], kLayouts[2]}) {
        SCOPED_TRACE(layout.Name);
        const std::string image = dir.Path() + layout.Name + ".img";
        MakeErofsImage(dir.Path() + layout.Name, tree, image, layout.Options);
        const std::string out = dir.Path() + layout.Name + "-out";
        const ErofsTree taken = TakeOutErofsTree(image, out);
        ASSERT_TRUE(taken.Ok()) << taken.Detail;
        EXPECT_EQ(ReadAll(out + "/system/app/Mail/Mail.apk"), tree.at("/system/app/Mail/Mail.apk").Content);
        // lstat looks at the name itself, so a symbolic link put there by mistake would not pass
        // as its target.
        struct stat ping {}, ping6 {};
        ASSERT_EQ(::lstat((out + "/system/bin/ping").c_str(), &ping), 0);
        ASSERT_EQ(::lstat((out + "/system/bin/ping6").c_str(), &ping6), 0);
        // Equal inode numbers on the host show that the second name was made as a hard link, not
        // as a second copy of the bytes.
        EXPECT_EQ(ping.st_ino, ping6.st_ino);
        EXPECT_EQ(ping.st_gid, 3003u);
        EXPECT_EQ(ping.st_mode & 07777, 0750u);
        EXPECT_EQ(ping.st_mtime, 1230768000);
        char value[64];
        const ssize_t got = ::lgetxattr((out + "/system/bin/ping").c_str(), "security.capability",
                                        value, sizeof value);
        // lgetxattr returns -1 on failure. That becomes a length of 0 and so a plain mismatch,
        // where a cast of -1 would ask for a huge string. Bit 13 is CAP_NET_RAW in Linux's
        // numbering.
        EXPECT_EQ(std::string(value, got > 0 ? static_cast<std::size_t>(got) : 0),
                  CapabilityValue(1ull << 13));
        struct stat su {};
        ASSERT_EQ(::lstat((out + "/system/xbin/su").c_str(), &su), 0);
        // 06755 is setuid and setgid on top of 0755. Linux can clear both bits when a file's owner
        // changes or its content is written, so they last only if the mode is set after those
        // steps.
        EXPECT_EQ(su.st_mode & 07777, 06755u);

        // The same image read through the other entry point, into a folder of its own. Here
        // capabilities come as a bit mask and the label without its closing NUL, unlike the raw
        // attribute values of ErofsNode.
        const ImageTree read = ReadErofsTree(image, dir.Path() + layout.Name + "-read");
        ASSERT_TRUE(read.Ok()) << read.Result.Message;
        const TreeNode& node = read.Nodes.at("/system/bin/ping");
        EXPECT_EQ(node.Capabilities, 1ull << 13);
        EXPECT_EQ(node.Label, "u:object_r:ping_exec:s0");
        EXPECT_EQ(read.Nodes.at("/system/bin/sh").LinkTarget, "mksh");
    }
}

// A valid image made with what mkfs.erofs here cannot write is named for what it uses.
TEST_F(ErofsImageTest, SaysWhatItCannotWriteAgain) {
    const std::string source = dir.Path() + "source.img";
    MakeErofsImage(dir.Path() + "tree", SystemTree(), source, {"-zlz4hc"});
    const std::string bytes = ReadAll(source);
    const std::size_t sb = erofs::kSuperOffset;
    struct Case {
        const char* Word;
        std::size_t At;
        std::string Put;
    };
    // Each case overwrites a few superblock bytes of one valid image. The block size is stored as
    // a power of two, so 0x0e means 1 << 14 = 16384 bytes. The two feature bytes keep bit 0 set
    // and add one more: 0x21 is 0x20 + 0x01, 0x05 is 0x04 + 0x01.
    const Case cases[] = {
        {"16 KiB blocks", sb + erofs::kSbBlockBits, std::string(1, '\x0e')},
        {"fragments or deduplication", sb + erofs::kSbFeatureIncompat, std::string("\x21", 1)},
        {"chunked files", sb + erofs::kSbFeatureIncompat, std::string("\x05", 1)},
        {"a volume name", sb + erofs::kSbVolumeName, "system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Word);
        std::string changed = bytes;
        // As many bytes are taken out as are put in, so everything after them keeps its offset.
        changed.replace(c.At, c.Put.size(), c.Put);
        const std::string path = dir.Path() + "changed.img";
        WriteAll(path, changed);
        // The image must still open: a feature that cannot be written again is reported by
        // Unreproducible, not as a failure to read. No error result is wanted here, hence the null
        // pointer.
        auto opened = ErofsImage::Open(path, nullptr);
        ASSERT_TRUE(opened);
        const auto words = opened->Unreproducible();
        // The expected words need only be among those returned, since one changed field may lead
        // to several.
        EXPECT_NE(std::find(words.begin(), words.end(), c.Word), words.end())
            << ::testing::PrintToString(words);
    }
}

// Damage is told, never read past: a cut image, a root past its end, no EROFS at all.
TEST_F(ErofsImageTest, RefusesDamagedImages) {
    const std::string source = dir.Path() + "source.img";
    MakeErofsImage(dir.Path() + "tree", SystemTree(), source);
    const std::string bytes = ReadAll(source);
    std::string farRoot = bytes;
    // Fields are little-endian, so the two bytes make 0x7fff = 32767. EROFS counts inode numbers
    // in 32-byte slots, which puts this root almost 1 MiB after the start of the metadata area.
    farRoot[erofs::kSuperOffset + erofs::kSbRootNid] = '\xff';
    farRoot[erofs::kSuperOffset + erofs::kSbRootNid + 1] = '\x7f';
    std::string noMagic = bytes;
    noMagic[erofs::kSuperOffset] = 'x';
    // The superblock starts at byte 1024. The cut at 4096 + 64 keeps it whole and loses nearly all
    // that follows the first block; the one at 1100 leaves only 76 of its 128 bytes.
    const std::pair<const char*, std::string> cases[] = {
        {"cut", bytes.substr(0, 4096 + 64)},
        {"root past the end", farRoot},
        {"no superblock", noMagic},
        {"too short", bytes.substr(0, 1100)},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir.Path() + "damaged.img";
        WriteAll(path, content);
        ErofsReadResult error;
        auto opened = ErofsImage::Open(path, &error);
        // Damage may be noticed when opening or only when walking the tree, and both count. An
        // image that does open must fail in ReadTree and say why.
        if (!opened) {
            EXPECT_FALSE(error.Ok);
            continue;
        }
        std::map<std::string, ErofsNode> nodes;
        const ErofsReadResult read = opened->ReadTree(nodes);
        EXPECT_FALSE(read.Ok);
        EXPECT_FALSE(read.Message.empty());
    }
}

}  // namespace
}  // namespace tolvin::block
