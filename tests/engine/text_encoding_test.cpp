// Conversions between UTF-8 and the charset of the user's locale.
#include "engine/os/text_encoding.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(TextEncoding, UnrepresentableCharactersBecomeQuestionMarks) {
    EXPECT_EQ(FromUtf8("a中b", "ISO-8859-1"), "a?b");
    EXPECT_EQ(FromUtf8("中", "GBK"), "\xD6\xD0");
    EXPECT_EQ(ToUtf8("\xD6\xD0", "GBK"), "中");
    EXPECT_EQ(FromUtf8("plain", "UTF-8"), "plain");
}

}  // namespace
}  // namespace tolvin
