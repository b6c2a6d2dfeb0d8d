// The exact progress lines, including the spacing users and scripts rely on.
#include <gtest/gtest.h>

#include "tests/support/logged_lines.h"

namespace tolvin {
namespace {

// The spacing is uneven and has to stay so: there is a space after the ROM's name when removals
// start and before 成功 when an entry is removed, but none before 失败.
TEST(ProgressTexts, RomAndEntryLinesReadExactly) {
    EXPECT_EQ(texts::RomSucceeded("update.zip"), "ROM包update.zip处理成功。");
    EXPECT_EQ(texts::RomFailed("update.zip"), "ROM包update.zip处理失败。");
    EXPECT_EQ(texts::RomRejected("x.zip"), "ROM包x.zip不是一个被支持的ROM格式或者文件已损坏。");
    EXPECT_EQ(texts::PackageCopied("a.apk"), "复制文件a.apk完成。");
    EXPECT_EQ(texts::PackageCopyFailed("a.apk"), "复制文件a.apk失败。");
    EXPECT_EQ(texts::RemovalsStarting("update.zip"), "清理update.zip 中的预装软件。");
    EXPECT_EQ(texts::EntryRemoved("system/app/Browser.apk"), "清除system/app/Browser.apk 成功。");
    EXPECT_EQ(texts::EntryNotRemoved("system/app/Browser.apk", 2),
              "清除system/app/Browser.apk失败，错误码：2");
}

TEST(ProgressTexts, ExitCodesAreSignedDecimals) {
    // A negative code keeps its sign; printed as unsigned 32 bits, this one would read 3221225477.
    // Zero is written out too, not left off.
    EXPECT_EQ(texts::EntryNotRemoved("e", -1073741819), "清除e失败，错误码：-1073741819");
    EXPECT_EQ(texts::EntryNotRemoved("e", 0), "清除e失败，错误码：0");
}

}  // namespace
}  // namespace tolvin
