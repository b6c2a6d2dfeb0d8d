/*
 * Tests the two halves of making room for a larger image: working out how far a partition may
 * grow, and growing it. GroupRoomBytes is given operation lists as plain text and needs no files.
 * GrowExt4Image works on files in a temporary folder and takes the new size in 4096-byte blocks;
 * the grown image is then checked for its length, its consistency and the content it had before.
 */
#include "engine/image/ext4_grow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/image/dynamic_groups.h"
#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::TempDir;

TEST(DynamicGroups, RoomIsTheGroupLessItsOtherPartitions) {
    const std::string opList =
        "# Remove all existing dynamic partitions and groups before applying full OTA\n"
        "remove_all_groups\n"
        "add_group qti_dynamic_partitions 6438256640\n"
        "add system qti_dynamic_partitions\n"
        "add vendor qti_dynamic_partitions\n"
        "add product other_group\n"
        "resize system 3410526208\n"
        "resize vendor 1048576000\n"
        "resize product 10\n";
    // Only the other partitions count, not the one asked about: system may take 6438256640 -
    // 1048576000 = 5389680640 bytes, whatever its own resize line says.
    EXPECT_EQ(GroupRoomBytes(opList, "system"), 6438256640u - 1048576000u);
    EXPECT_EQ(GroupRoomBytes(opList, "vendor"), 6438256640u - 3410526208u);
    // A group the list never sized, a partition in no group: the list does not tell.
    EXPECT_EQ(GroupRoomBytes(opList, "product"), std::nullopt);
    EXPECT_EQ(GroupRoomBytes(opList, "odm"), std::nullopt);
    // A later resize_group counts; a group of size 0 has no limit of its own.
    EXPECT_EQ(GroupRoomBytes(opList + "resize_group qti_dynamic_partitions 5000000000\n", "system"),
              5000000000u - 1048576000u);
    EXPECT_EQ(GroupRoomBytes("add_group g 0\nadd system g\n", "system"), std::nullopt);
    // Others already past the group leave no room; words that are no numbers count for nothing.
    EXPECT_EQ(GroupRoomBytes("add_group g 100\nadd system g\nadd vendor g\nresize vendor 200\n",
                             "system"),
              0u);
    // 0x100 is not taken as a number, so the group's size stays unknown. The answer is no value,
    // which differs from the 0 of a full group above.
    EXPECT_EQ(GroupRoomBytes("add_group g 0x100\nadd system g\n", "system"), std::nullopt);
}

std::uint64_t FileBlocks(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return static_cast<std::uint64_t>(info.st_size) / 4096;
}

TEST(Ext4Grow, GrowsTheFileAndTheFileSystemTogetherKeepingFiles) {
    TempDir dir;
    const std::string image = dir.File("system.img");
    testing::MakeExt4Image(dir.File("tree"), {{"system/app/Keep/Keep.apk", "kept bytes"}}, image,
                           24);
    // A MiB is 256 blocks of 4096 bytes: the image starts with 24 * 256 = 6144 blocks and is grown
    // to 10240.
    ASSERT_EQ(FileBlocks(image), 24u * 256);
    const GrowResult grown = GrowExt4Image(image, 40 * 256);
    ASSERT_TRUE(grown.Grown) << grown.ToolWords;
    EXPECT_EQ(FileBlocks(image), 40u * 256);
    EXPECT_EQ(testing::CheckImage(image), 0);
    EXPECT_NE(testing::Debugfs(image, "cat /system/app/Keep/Keep.apk").find("kept bytes"),
              std::string::npos);
}

TEST(Ext4Grow, AFailureKeepsTheToolsWords) {
    TempDir dir;
    testing::WriteFile(dir.File("not-ext4.img"), std::string(1 << 20, 'x'));
    // 512 blocks are 2 MiB, twice the file's length, so this asks for real growth.
    const GrowResult grown = GrowExt4Image(dir.File("not-ext4.img"), 512);
    EXPECT_FALSE(grown.Grown);
    EXPECT_FALSE(grown.ToolWords.empty());
}

}  // namespace
}  // namespace tolvin::block
