// The one-line batch runner: the file's exact bytes, how a line is taken apart, and that
// nothing in a name is ever interpreted.
#include "engine/batch_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "engine/archive_listing.h"
#include "tests/support/temp_dir.h"
#include "engine/text_encoding.h"

namespace tolvin {
namespace {

using testing::ReadFile;
using testing::TempDir;

// The quotes are removed and the blank inside them does not split the argument, while the * stays
// as written. The target after > goes to StdoutFile and does not appear among the arguments.
TEST(ParseBatchLine, SplitsProgramQuotedArgumentsAndRedirection) {
    auto command = ParseBatchLine(R"(/usr/bin/7za l -spd -- "/r o/m*.zip" > "/t/list.txt")");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->Program, "/usr/bin/7za");
    EXPECT_EQ(command->Arguments, (std::vector<std::string>{"l", "-spd", "--", "/r o/m*.zip"}));
    EXPECT_EQ(command->StdoutFile, "/t/list.txt");
}

// Quoting decides what > means: inside quotes it is an ordinary argument, so StdoutFile stays
// empty. Single quotes have no special meaning and remain part of the argument.
TEST(ParseBatchLine, KeepsEverythingElseLiteral) {
    auto command = ParseBatchLine(R"(prog "$HOME; rm -rf ~ `x` | y &" ">" '*')");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->Arguments,
              (std::vector<std::string>{"$HOME; rm -rf ~ `x` | y &", ">", "'*'"}));
    EXPECT_EQ(command->StdoutFile, "");
}

// A quoted part must begin and end at a blank, so both "a"b and a"b" are refused. A redirection
// needs exactly one target, and a line with no program, empty or blank, is no command.
TEST(ParseBatchLine, RefusesLinesItCannotTakeApartUnambiguously) {
    for (const char* line : {R"(prog "unterminated)", R"(prog "a"b)", R"(prog a"b")", "prog >",
                             R"(prog > "a" "b")", "", "   "}) {
        EXPECT_FALSE(ParseBatchLine(line)) << line;
    }
}

// A double quote would end the quoted argument early and a line break would end the batch line.
// Characters such as $, * and ? are fine because no shell sees them. The charset counts too: the
// same Chinese name passes for GBK and fails for ISO-8859-1.
TEST(CanPassLiterally, RefusesQuotesControlsAndUnrepresentableText) {
    EXPECT_TRUE(CanPassLiterally("/roms/中文 $x *?.zip", "UTF-8"));
    EXPECT_TRUE(CanPassLiterally("/roms/中文.zip", "GBK"));
    EXPECT_FALSE(CanPassLiterally("/roms/a\"b.zip", "UTF-8"));
    EXPECT_FALSE(CanPassLiterally("/roms/a\nb.zip", "UTF-8"));
    EXPECT_FALSE(CanPassLiterally("/roms/中文.zip", "ISO-8859-1"));
}

// Replacement goes by character, not by byte: 中 is three bytes in UTF-8 and becomes a single
// question mark.
TEST(TextEncoding, UnrepresentableCharactersBecomeQuestionMarks) {
    EXPECT_EQ(FromUtf8("a中b", "ISO-8859-1"), "a?b");
    EXPECT_EQ(FromUtf8("中", "GBK"), "\xD6\xD0");
    EXPECT_EQ(ToUtf8("\xD6\xD0", "GBK"), "中");
    EXPECT_EQ(FromUtf8("plain", "UTF-8"), "plain");
}

TEST(RunBatchLine, WritesExactlyTheLineAndCrLfThenRunsIt) {
    TempDir dir;
    const std::string batch = dir.Path() + "check.bat";
    const std::string out = dir.Path() + "out.txt";
    const std::string command = "/bin/echo \"$HOME; *\" x > \"" + out + "\"";
    RunBatchLine(batch, command, dir.Path());
    // The file gets the line in the locale's charset, ending in CR LF as batch files do.
    EXPECT_EQ(ReadFile(batch), ToLocaleText(command) + "\r\n");
    // The output proves that no shell was involved: $HOME and * come through unchanged, and the
    // quotes are gone because they were taken as syntax.
    EXPECT_EQ(ReadFile(out), "$HOME; * x\n");
}

// The charset applies to the file's bytes alone. The batch file holds 中 as the two GBK bytes D6
// D0, while the program receives the original UTF-8 argument and echoes it as such.
TEST(RunBatchLine, WritesTheLineInTheGivenCharset) {
    TempDir dir;
    const std::string batch = dir.Path() + "check.bat";
    const std::string out = dir.Path() + "out.txt";
    const std::string command = "/bin/echo \"中\" > \"" + out + "\"";
    EXPECT_TRUE(RunBatchLine(batch, command, dir.Path(), nullptr, "GBK"));
    EXPECT_EQ(ReadFile(batch), "/bin/echo \"\xD6\xD0\" > \"" + out + "\"\r\n");
    EXPECT_EQ(ReadFile(out), "中\n");
}

// The batch file is written even so, with the question mark in it, and the false result tells the
// caller that the command did not run.
TEST(RunBatchLine, AnUnrepresentableCharacterIsWrittenAsQuestionMarkAndNothingRuns) {
    TempDir dir;
    const std::string batch = dir.Path() + "check.bat";
    const std::string out = dir.Path() + "out.txt";
    const std::string command = "/bin/echo \"a中b\" > \"" + out + "\"";
    EXPECT_FALSE(RunBatchLine(batch, command, dir.Path(), nullptr, "ISO-8859-1"));
    EXPECT_EQ(ReadFile(batch), "/bin/echo \"a?b\" > \"" + out + "\"\r\n");
    EXPECT_FALSE(std::ifstream(out).good()) << "a?b names another file: nothing may run";
}

// The program is quoted when its path contains a blank, and the archive and list paths are quoted
// in both cases. -spd turns off 7-Zip's wildcard matching, so the * in the name is literal, and --
// ends the switches, so a name starting with a dash is not read as one.
TEST(ListingCommandLine, NamesTheArchiveLiterallyAndQuotesAProgramWithBlanks) {
    Workspace workspace;
    workspace.ArchiverPath = "/usr/bin/7za";
    EXPECT_EQ(ListingCommandLine(workspace, "/roms/my rom*.zip", "/w/Temp/job/list.txt"),
              "/usr/bin/7za l -spd -- \"/roms/my rom*.zip\" > \"/w/Temp/job/list.txt\"");
    workspace.ArchiverPath = "/opt/my tools/7za";
    EXPECT_EQ(ListingCommandLine(workspace, "/r.zip", "/l.txt"),
              "\"/opt/my tools/7za\" l -spd -- \"/r.zip\" > \"/l.txt\"");
}

// The quote closes right before a letter, which ParseBatchLine refuses. The batch file is still
// written, and the missing output file shows that nothing was started.
TEST(RunBatchLine, RunsNothingForALineItCannotParse) {
    TempDir dir;
    const std::string out = dir.Path() + "out.txt";
    RunBatchLine(dir.Path() + "check.bat", "/bin/echo \"a\"b > \"" + out + "\"", dir.Path());
    EXPECT_EQ(ReadFile(dir.Path() + "check.bat").substr(0, 9), "/bin/echo");
    EXPECT_FALSE(std::ifstream(out).good());
}

}  // namespace
}  // namespace tolvin
