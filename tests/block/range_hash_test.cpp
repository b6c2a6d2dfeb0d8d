/*
 * Checks the SHA-1 taken over chosen 4096-byte blocks of an image against the same hash worked out
 * with shell tools, then checks when no hash is given. Ranges are written as a count followed by
 * start and end pairs, with the end left out, and are hashed in the order listed.
 */
#include "engine/image/range_hash.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::TempDir;

using testing::ShellSha1;

TEST(RangeHash, MatchesDdAndSha1sumOverTheRangesInTheirOrder) {
    TempDir dir;
    const std::string image = dir.File("system.img");
    testing::WriteFile(image, testing::RandomBytes(64 * 4096, 7));
    for (const char* text : {"2,0,64", "4,3,5,10,11", "4,40,48,0,2", "2,63,64"}) {
        const auto ranges = RangeSet::Parse(text);
        ASSERT_TRUE(ranges) << text;
        EXPECT_EQ(RangeSha1(image, *ranges), ShellSha1(image, *ranges)) << text;
    }
    // No ranges means no bytes, and this is the SHA-1 of empty input.
    EXPECT_EQ(RangeSha1(image, RangeSet()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(RangeHash, BlocksPastTheImageOrNoImageGiveNoHash) {
    TempDir dir;
    const std::string image = dir.File("system.img");
    testing::WriteFile(image, std::string(8 * 4096, 'x'));
    // The image has blocks 0 to 7, and this range also asks for block 8.
    EXPECT_EQ(RangeSha1(image, *RangeSet::Parse("2,0,9")), std::nullopt);
    EXPECT_EQ(RangeSha1(dir.File("absent.img"), *RangeSet::Parse("2,0,1")), std::nullopt);
    EXPECT_EQ(RangeSha1(dir.Path(), *RangeSet::Parse("2,0,1")), std::nullopt);
}

}  // namespace
}  // namespace tolvin::block
