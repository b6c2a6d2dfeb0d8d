/*
 * Checks the percent-encoding of text for a form body. The text is first converted to the named
 * charset, then each resulting byte becomes a percent sign and two upper-case hex digits, letters
 * and digits included. The tables compare exact results, and the later tests check properties that
 * hold for longer input: length, alphabet and the default charset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/os/text_encoding.h"
#include "services/http_client.h"

namespace tolvin::http {
namespace {

struct EncodeCase {
    std::string Text;
    std::string Charset;
    std::string Encoded;
};

TEST(UrlEncode, EscapesEveryByteOfTheConvertedText) {
    // The same character gives different bytes by charset: 中 is two bytes in GBK and three in
    // UTF-8. A character the charset lacks becomes one "?", so %3F. One literal is split before
    // "b" because a hex escape would otherwise take that letter as another digit.
    const std::vector<EncodeCase> cases = {
        {"ab", "UTF-8", "%61%62"},
        {"\xE4\xB8\xAD", "GBK", "%D6%D0"},  // 中 in the simplified-Chinese code page
        {"\xE4\xB8\xAD", "UTF-8", "%E4%B8%AD"},
        {"\t", "UTF-8", "%09"},
        {"", "UTF-8", ""},
        {"", "GBK", ""},
        {"Az09", "ISO-8859-1", "%41%7A%30%39"},
        {"a b+&=%/", "UTF-8", "%61%20%62%2B%26%3D%25%2F"},
        {"\xC3\xA9", "ISO-8859-1", "%E9"},      // é fits in Latin-1
        {"\xE4\xB8\xAD", "ISO-8859-1", "%3F"},  // 中 does not: "?"
        {"a\xE4\xB8\xAD"
         "b",
         "ISO-8859-1", "%61%3F%62"},
        {"\xE5\xBC\xA0\xE4\xB8\x89", "GBK", "%D5%C5%C8%FD"},  // 张三
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Charset + ": " + c.Text);
        EXPECT_EQ(UrlEncode(c.Text, c.Charset), c.Encoded);
    }
}

TEST(UrlEncode, AsciiLettersComeOutThreeTimesAsLong) {
    const std::string letters = "administrator";
    EXPECT_EQ(UrlEncode(letters, "UTF-8").size(), 3 * letters.size());
}

TEST(UrlEncode, ResultHoldsOnlyPercentDigitsAndUpperCaseHex) {
    std::string allBytes;
    // Starts at 1 to leave out NUL and ends at 127, since lone bytes above that are not valid
    // UTF-8.
    for (int c = 1; c < 128; ++c) allBytes += static_cast<char>(c);
    const std::string encoded = UrlEncode(allBytes, "UTF-8");
    EXPECT_EQ(encoded.find_first_not_of("%0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(encoded.substr(encoded.size() - 3), "%7F");
}

TEST(UrlEncode, DefaultUsesTheLocaleCharset) {
    const std::string text = "user \xE4\xB8\xAD";
    // Compares two calls, not fixed bytes, so the test does not depend on the locale it runs in.
    EXPECT_EQ(UrlEncode(text), UrlEncode(text, LocaleCharset()));
}

}  // namespace
}  // namespace tolvin::http
