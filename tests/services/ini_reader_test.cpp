/*
 * Checks how IniFile turns INI text into values: finding a section and key, stripping blanks and
 * quotes, cutting long values, converting charsets and reading numbers. Most tests build the
 * object straight from a string with FromText and query it with a section, a key and a default.
 * The last one goes through FromFile, where a missing file must behave like an empty text. The
 * lookups are table-driven, with SCOPED_TRACE naming the row that failed.
 */
#include "services/ini_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

// Rows fill these fields by position and all six are strings, so two swapped values still compile
// and only show up as a wrong result.
struct StringCase {
    std::string Name;
    std::string Text;
    std::string Section;
    std::string Key;
    std::string Default;
    std::string Expected;
};

TEST(IniReadString, FollowsTheWindowsLookupRules) {
    // The default is for a key that is not found: "K=" and a pair of empty quotes give an empty
    // string, while "K" without an equals sign counts as missing. Only the first section of a
    // given name is searched, so a key that stands in a second [S] is not found. A line such as
    // "[T" opens no section, and the keys after it still belong to the one before.
    const std::vector<StringCase> cases = {
        {"plain", "[System]\nTitle=Tolvin\n", "System", "Title", "", "Tolvin"},
        {"section case", "[SYSTEM]\nTitle=a\n", "system", "Title", "", "a"},
        {"key case", "[System]\ntITLE=a\n", "System", "Title", "", "a"},
        {"blanks around name and value", "[System]\n  Title \t=   a b  \n", "System", "Title", "",
         "a b"},
        {"blanks inside brackets", "[ System ]\nTitle=a\n", "System", "Title", "", "a"},
        {"indented section", "  [System]  \nTitle=a\n", "System", "Title", "", "a"},
        {"double quotes", "[S]\nK=\"  a b  \"\n", "S", "K", "", "  a b  "},
        {"single quotes", "[S]\nK='x'\n", "S", "K", "", "x"},
        {"only one pair of quotes", "[S]\nK=\"\"x\"\"\n", "S", "K", "", "\"x\""},
        {"unmatched quotes stay", "[S]\nK=\"x'\n", "S", "K", "", "\"x'"},
        {"lone quote stays", "[S]\nK=\"\n", "S", "K", "", "\""},
        {"quote inside stays", "[S]\nK=a\"b\n", "S", "K", "", "a\"b"},
        {"empty quotes", "[S]\nK=\"\"\n", "S", "K", "d", ""},
        {"empty value is not missing", "[S]\nK=\n", "S", "K", "d", ""},
        {"comment line", "[S]\n;K=commented\nK=real\n", "S", "K", "", "real"},
        {"indented comment", "[S]\n   ; K=commented\n", "S", "K", "d", "d"},
        {"semicolon inside value kept", "[S]\nK=a;b\n", "S", "K", "", "a;b"},
        {"first key wins", "[S]\nK=first\nK=second\n", "S", "K", "", "first"},
        {"first section wins", "[S]\nA=1\n[S]\nK=second\n", "S", "K", "d", "d"},
        {"key in other section", "[A]\nK=a\n[B]\nX=b\n", "B", "K", "d", "d"},
        {"missing section", "[A]\nK=a\n", "B", "K", "dflt", "dflt"},
        {"missing key", "[A]\nK=a\n", "A", "Z", "dflt", "dflt"},
        {"key without equals", "[A]\nK\n", "A", "K", "dflt", "dflt"},
        {"default trailing blanks dropped", "", "A", "K", "dflt  ", "dflt"},
        {"equals in value", "[A]\nDownFile=http://h/a?x=1&y=2\n", "A", "DownFile", "",
         "http://h/a?x=1&y=2"},
        {"CRLF", "[System]\r\nTitle=a\r\nVersion=111\r\n", "System", "Title", "", "a"},
        {"no final line end", "[System]\nTitle=a", "System", "Title", "", "a"},
        {"UTF-8 mark", "\xEF\xBB\xBF[System]\nTitle=\xE4\xB8\xAD\n", "System", "Title", "",
         "\xE4\xB8\xAD"},
        {"section without bracket is no section", "[S]\n[T\nK=a\n", "S", "K", "", "a"},
        {"blank lines", "\n\n[S]\n\n\nK=a\n\n", "S", "K", "", "a"},
        {"empty text", "", "S", "K", "d", "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(IniFile::FromText(c.Text).ReadString(c.Section, c.Key, c.Default), c.Expected);
    }
}

TEST(IniReadString, CutsLongValuesToTheGivenCharacters) {
    const std::string longValue(3000, 'x');
    // Q shows that the quotes come off before the cut. Cutting first would leave the opening quote
    // and 1022 letters instead of 1023 letters.
    const auto ini = IniFile::FromText("[S]\nK=" + longValue + "\nQ=\"" + longValue + "\"\n");
    EXPECT_EQ(ini.ReadString("S", "K", ""), std::string(1023, 'x'));
    EXPECT_EQ(ini.ReadString("S", "Q", ""), std::string(1023, 'x'));
    EXPECT_EQ(ini.ReadString("S", "K", "", 5), "xxxxx");
    // The default is held to the same length as a stored value.
    EXPECT_EQ(ini.ReadString("S", "Missing", longValue), std::string(1023, 'x'));

    // Characters, not bytes: a multi-byte character is never split.
    const auto chinese = IniFile::FromText("[S]\nK=\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\n");
    // The value has three characters of three bytes each, so a limit of 2 returns six bytes.
    EXPECT_EQ(chinese.ReadString("S", "K", "", 2), "\xE4\xB8\xAD\xE6\x96\x87");
}

TEST(IniReadString, TextInTheGivenCharsetIsConvertedToUtf8) {
    // "中文" in GBK, as a Windows server would write it.
    const std::string gbk = "[System]\r\nTitle=\xD6\xD0\xCE\xC4\r\n";
    // Two bytes for each character in GBK become three in UTF-8, so the four bytes of the title
    // come back as six.
    EXPECT_EQ(IniFile::FromText(gbk, "GBK").ReadString("System", "Title", ""),
              "\xE4\xB8\xAD\xE6\x96\x87");
    // A UTF-16LE text with its mark: "[S]\nK=v\n".
    const std::string utf16{"\xFF\xFE[\0S\0]\0\n\0K\0=\0v\0\n\0", 18};
    // The byte order mark wins over the charset passed in. The string needs its explicit length
    // because it holds zero bytes: 2 for the mark and 2 for each of the 8 characters make 18.
    EXPECT_EQ(IniFile::FromText(utf16, "GBK").ReadString("S", "K", ""), "v");
}

TEST(IniReadInt, ReadsTheLeadingNumber) {
    const std::string text =
        "[System]\n"
        "Plain=111\n"
        "Blanks=   42   \n"
        "Plus=+7\n"
        "Minus=-12\n"
        "Trailing=110abc\n"
        "Letters=abc\n"
        "Empty=\n"
        "Quoted=\"115\"\n"
        "Hex=0x1F\n"
        "LeadingZero=010\n"
        "Huge=99999999999999\n"
        "HugeNegative=-99999999999999\n"
        "NoEquals\n";
    const auto ini = IniFile::FromText(text);
    // An empty value gives the default 5 here, although ReadString returns it as an empty string;
    // a value that starts with letters gives 0 instead. "0x1F" is read as hexadecimal, 16 + 15 =
    // 31, but "010" stays decimal. Numbers too large for an int stop at its limits, and the lowest
    // is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
    const std::vector<std::pair<std::string, int>> cases = {
        {"Plain", 111},      {"Blanks", 42},       {"Plus", 7},
        {"Minus", -12},      {"Trailing", 110},    {"Letters", 0},
        {"Empty", 5},        {"Quoted", 115},      {"Hex", 31},
        {"LeadingZero", 10}, {"Huge", 2147483647}, {"HugeNegative", -2147483647 - 1},
        {"NoEquals", 5},     {"Missing", 5},       {"plain", 111},
    };
    for (const auto& [key, expected] : cases) {
        SCOPED_TRACE(key);
        // The section is written in lower case to check that numbers follow the same case rule as
        // strings. No row parses to 5, so a 5 can only be the default.
        EXPECT_EQ(ini.ReadInt("system", key, 5), expected);
    }
}

TEST(IniFile, ReadsFilesAndTreatsAMissingFileAsEmpty) {
    testing::TempDir dir;
    testing::WriteFile(dir.File("qlxconfig.ini"),
                       "[System]\r\nTitle=Tolvin 1.2\r\nDownFile=http://h/t\r\nVersion=111\r\n");
    const auto ini = IniFile::FromFile(dir.File("qlxconfig.ini"), "UTF-8");
    EXPECT_EQ(ini.ReadString("System", "Title", ""), "Tolvin 1.2");
    EXPECT_EQ(ini.ReadString("System", "DownFile", ""), "http://h/t");
    EXPECT_EQ(ini.ReadInt("System", "Version", 0), 111);

    // This file was never written. Opening it must not throw, and each read falls back to the
    // default it is given.
    const auto missing = IniFile::FromFile(dir.File("none.ini"));
    EXPECT_EQ(missing.ReadString("System", "Title", "d"), "d");
    EXPECT_EQ(missing.ReadInt("System", "Version", 0), 0);
}

}  // namespace
}  // namespace tolvin
