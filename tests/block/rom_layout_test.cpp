// Telling package layouts apart by their entries and partition images by their magic.
#include "engine/rom/rom_layout.h"

#include <gtest/gtest.h>

#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(DetectRomLayout, TellsLayoutsAndPartitionsFromEntryNames) {
    // Partitions are expected in the order the detector gives them, which is not always the order
    // of the entries.
    struct Case {
        const char* what;
        std::vector<std::string> entries;
        RomLayout layout;
        std::vector<std::string> partitions;
        bool dynamic;
    };
    // Several cases pin down a boundary. A transfer list without its data makes no partition, so
    // the files under system/ decide. payload.bin counts only with its properties file beside it.
    // Names inside a folder are ignored for transfer lists. In the dynamic case product is listed
    // first, yet system is expected first.
    const Case cases[] = {
        {"file based with a boot image",
         {"META-INF/MANIFEST.MF", "system/app/A/A.apk", "boot.img"},
         RomLayout::FileBased,
         {},
         false},
        {"boot image alone", {"boot.img", "META-INF/MANIFEST.MF"}, RomLayout::Unknown, {}, false},
        {"plain file based",
         {"META-INF/com/google/android/updater-script", "system\\app\\A.apk"},
         RomLayout::FileBased,
         {},
         false},
        {"brotli transfer lists",
         {"system.transfer.list", "system.new.dat.br", "system.patch.dat", "vendor.transfer.list",
          "vendor.new.dat.br", "boot.img", "META-INF/com/android/metadata"},
         RomLayout::TransferList,
         {"system", "vendor"},
         false},
        {"dynamic",
         {"dynamic_partitions_op_list", "product.transfer.list", "product.new.dat",
          "system.transfer.list", "system.new.dat"},
         RomLayout::TransferList,
         {"system", "product"},
         true},
        {"list without data",
         {"system.transfer.list", "system/app/A.apk"},
         RomLayout::FileBased,
         {},
         false},
        {"payload",
         {"payload.bin", "payload_properties.txt", "META-INF/com/android/metadata"},
         RomLayout::Payload,
         {},
         false},
        {"payload without properties", {"payload.bin"}, RomLayout::Unknown, {}, false},
        {"images",
         {"super.img", "system.img"},
         RomLayout::PartitionImage,
         {"system", "super"},
         false},
        {"nested names do not count",
         {"firmware/system.transfer.list", "firmware/system.new.dat"},
         RomLayout::Unknown,
         {},
         false},
        {"nothing", {}, RomLayout::Unknown, {}, false},
    };
    for (const auto& c : cases) {
        const auto d = DetectRomLayout(c.entries);
        EXPECT_EQ(d.Layout, c.layout) << c.what;
        // Gathers the names in the order returned, so the comparison covers order as well as
        // content.
        std::vector<std::string> names;
        for (const auto& p : d.Partitions) names.push_back(p.Name);
        EXPECT_EQ(names, c.partitions) << c.what;
        EXPECT_EQ(d.DynamicPartitions, c.dynamic) << c.what;
    }
    // With both plain and brotli data for one list there is still one partition, and the brotli
    // file is taken as its data.
    const auto d = DetectRomLayout(
        {"system.transfer.list", "system.new.dat", "system.new.dat.br", "system.patch.dat"});
    // Must hold before element 0 is read below.
    ASSERT_EQ(d.Partitions.size(), 1u);
    EXPECT_EQ(d.Partitions[0].NewData, "system.new.dat.br");
    EXPECT_EQ(d.Partitions[0].PatchData, "system.patch.dat");
}

// Gives 8192 zero bytes with the given ones written from offset on, so the magic is the only thing
// to recognise. The bytes must fit: the furthest use here ends at 4100.
std::string WithMagic(size_t offset, std::initializer_list<unsigned char> bytes) {
    std::string header(8192, '\0');
    // Taken as unsigned char and cast, since values such as 0xff do not fit a signed char and
    // would be refused in a braced list.
    for (unsigned char b : bytes) header[offset++] = static_cast<char>(b);
    return header;
}

TEST(DetectImageFormat, ReadsTheMagicNumbers) {
    TempDir dir;
    // The numbers are stored with the low byte first, so ext4's 0xEF53 appears as 53 ef. It sits
    // 56 bytes into the superblock at 1024, hence 1080; the same bytes at 1081 must not count. The
    // 100-byte and empty headers end before most of the offsets and must give Unknown without
    // reading past their end.
    const std::pair<std::string, ImageFormat> cases[] = {
        {WithMagic(0, {0x3a, 0xff, 0x26, 0xed}), ImageFormat::Sparse},
        {WithMagic(1080, {0x53, 0xef}), ImageFormat::Ext4},
        {WithMagic(1024, {0xe2, 0xe1, 0xf5, 0xe0}), ImageFormat::Erofs},
        {WithMagic(4096, {0x67, 0x44, 0x6c, 0x61}), ImageFormat::Super},
        {WithMagic(1081, {0x53, 0xef}), ImageFormat::Unknown},
        {std::string(100, '\0'), ImageFormat::Unknown},
        {"", ImageFormat::Unknown},
    };
    // Each header is tried in memory and again from a file, so the two functions have to agree,
    // also on input that is too short.
    for (const auto& [bytes, format] : cases) {
        EXPECT_EQ(DetectImageFormat(bytes), format);
        WriteFile(dir.Path() + "img", bytes);
        EXPECT_EQ(DetectImageFileFormat(dir.Path() + "img"), format);
    }
    // A file that cannot be read gives the same answer as one that is not recognised, not an error
    // of its own.
    EXPECT_EQ(DetectImageFileFormat(dir.Path() + "missing"), ImageFormat::Unknown);
    // Real file systems from the real tools.
    testing::MakeExt4Image(dir.Path() + "tree", {{"a", "a"}}, dir.Path() + "ext4.img", 8);
    EXPECT_EQ(DetectImageFileFormat(dir.Path() + "ext4.img"), ImageFormat::Ext4);
    // Uses the folder tree that was filled for the ext4 image just above, so this has to come
    // after it.
    ASSERT_EQ(testing::RunTool("mkfs.erofs", {dir.Path() + "erofs.img", dir.Path() + "tree"}), 0);
    EXPECT_EQ(DetectImageFileFormat(dir.Path() + "erofs.img"), ImageFormat::Erofs);
}

TEST(AbilitiesFor, SaysWhatCanBeDoneAndWhyNot) {
    // can stands for listing, adding and removing together; limit is the reason when it is false,
    // and None when it is true.
    struct Case {
        RomLayout layout;
        ImageFormat format;
        bool incremental;
        bool can;
        BlockLimit limit;
    };
    // The same format can lead to different answers. Unknown does not hold back a transfer list
    // but does hold back a partition image. An ext4 transfer list is allowed until it is
    // incremental, and then that is the reason given. A payload is refused for its layout,
    // whatever can be said about the format.
    const Case cases[] = {
        {RomLayout::FileBased, ImageFormat::Unknown, false, true, BlockLimit::None},
        {RomLayout::TransferList, ImageFormat::Unknown, false, true, BlockLimit::None},
        {RomLayout::TransferList, ImageFormat::Ext4, false, true, BlockLimit::None},
        {RomLayout::TransferList, ImageFormat::Ext4, true, false, BlockLimit::IncrementalUpdate},
        {RomLayout::TransferList, ImageFormat::Erofs, false, true, BlockLimit::None},
        {RomLayout::PartitionImage, ImageFormat::Ext4, false, true, BlockLimit::None},
        {RomLayout::PartitionImage, ImageFormat::Sparse, false, false, BlockLimit::SparseImage},
        {RomLayout::PartitionImage, ImageFormat::Super, false, false, BlockLimit::SuperImage},
        {RomLayout::PartitionImage, ImageFormat::Unknown, false, false, BlockLimit::UnknownFormat},
        {RomLayout::Payload, ImageFormat::Unknown, false, false, BlockLimit::PayloadUpdate},
        {RomLayout::Unknown, ImageFormat::Unknown, false, false, BlockLimit::UnknownFormat},
    };
    for (const auto& c : cases) {
        const auto a = AbilitiesFor(c.layout, c.format, c.incremental);
        // In these cases the three abilities are granted or withheld together, so one expected
        // value serves for all of them.
        EXPECT_EQ(a.ListApps, c.can);
        EXPECT_EQ(a.AddApps, c.can);
        EXPECT_EQ(a.RemoveApps, c.can);
        EXPECT_EQ(a.Limit, c.limit);
    }
}

}  // namespace
}  // namespace tolvin::block
