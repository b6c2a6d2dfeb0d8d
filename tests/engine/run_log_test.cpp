// The run log's file names, record format and appending, with the clock injected.
#include "engine/os/run_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/os/file_ops.h"
#include "engine/os/text_encoding.h"
#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Appends records under clock readings made by hand, then reads the log files back byte for byte.
// At builds a calendar time, Fixed turns it into a clock that repeats it, and AppendRunLog
// receives that clock with the text and the folder. This pins file names, stamps and the change of
// day without depending on the real time. The later tests cover folders, links and texts that must
// not misplace or split a record.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0: May 2013 is stored as 113 and 4, while the
    // day stays as it is.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

LocalClock Fixed(std::tm t) {
    // The capture is a copy, so the clock stays valid after Fixed has returned.
    return [t] { return t; };
}

TEST(RunLog, RecordIsStampSpaceTextCrLfInTheDaysFile) {
    TempDir dir;
    const std::string logs = dir.Path();
    AppendRunLog("清理update.zip 中的预装软件。", Fixed(At(2013, 5, 7, 14, 3, 9)), logs);
    // No charset was given, so the expected text goes through ToLocaleText and the test holds in
    // any locale.
    EXPECT_EQ(ReadFile(logs + "2013-05-07.log"),
              ToLocaleText("[14:03:09] 清理update.zip 中的预装软件。") + "\r\n");
}

TEST(RunLog, RecordsAreWrittenInTheGivenCharset) {
    TempDir dir;
    AppendRunLog("中", Fixed(At(2013, 5, 7, 14, 3, 9)), dir.Path(), "GBK");
    AppendRunLog("中", Fixed(At(2013, 5, 7, 14, 3, 10)), dir.Path(), "ISO-8859-1");
    // Both records share a day and so a file: GBK has two bytes for the character, ISO-8859-1 has
    // none and gets a question mark.
    EXPECT_EQ(ReadFile(dir.Path() + "2013-05-07.log"), "[14:03:09] \xD6\xD0\r\n[14:03:10] ?\r\n");
}

TEST(RunLog, AppendsAndSplitsAtMidnight) {
    TempDir dir;
    const std::string logs = dir.Path();
    AppendRunLog("first", Fixed(At(2026, 12, 31, 23, 59, 59)), logs);
    // An empty text still makes a full record: stamp, space and line end.
    AppendRunLog("", Fixed(At(2026, 12, 31, 23, 59, 59)), logs);
    AppendRunLog("second", Fixed(At(2027, 1, 1, 0, 0, 0)), logs);
    AppendRunLog("third", Fixed(At(2027, 1, 1, 9, 5, 3)), logs);
    EXPECT_EQ(ReadFile(logs + "2026-12-31.log"), "[23:59:59] first\r\n[23:59:59] \r\n");
    EXPECT_EQ(ReadFile(logs + "2027-01-01.log"), "[00:00:00] second\r\n[09:05:03] third\r\n");
}

TEST(RunLog, OneClockReadingNamesTheFileAndStampsTheRecord) {
    TempDir dir;
    int readings = 0;
    // A clock that moves past midnight between two readings.
    LocalClock moving = [&readings] {
        // A second reading would fall in the next year, so the stamp and the file name could
        // disagree.
        return readings++ == 0 ? At(2026, 12, 31, 23, 59, 59) : At(2027, 1, 1, 0, 0, 0);
    };
    AppendRunLog("edge", moving, dir.Path());
    EXPECT_EQ(readings, 1);
    EXPECT_EQ(ReadFile(dir.Path() + "2026-12-31.log"), "[23:59:59] edge\r\n");
}

TEST(RunLog, AMissingFolderIsAFailedRecordNotANewFolder) {
    TempDir dir;
    EXPECT_FALSE(AppendRunLog("lost", Fixed(At(2026, 1, 2, 3, 4, 5)), dir.Path() + "no-logs/"));
    EXPECT_FALSE(PathExists(dir.Path() + "no-logs"));
}

// A file name is outside input: a line break in it must not start a record of its own.
TEST(RunLog, ControlCharactersInATextCannotForgeARecord) {
    TempDir dir;
    // CR, LF and tab each become four visible characters, such as \x0d, so the file holds one
    // record with one line end.
    ASSERT_TRUE(AppendRunLog("复制文件a\r\n[09:00:00] ROM包x处理成功。\tb.apk完成。",
                             Fixed(At(2026, 1, 2, 3, 4, 5)), dir.Path(), "UTF-8"));
    EXPECT_EQ(ReadFile(dir.Path() + "2026-01-02.log"),
              "[03:04:05] 复制文件a\\x0d\\x0a[09:00:00] ROM包x处理成功。\\x09b.apk完成。\r\n");
}

// Neither the folder nor the day's file is followed when it is a link.
TEST(RunLog, LinksAreNeverFollowed) {
    TempDir dir;
    testing::WriteFile(dir.File("elsewhere/victim"), "keep");
    MakeFolder(dir.Path() + "logs");
    ASSERT_EQ(symlink((dir.Path() + "elsewhere/victim").c_str(),
                      (dir.Path() + "logs/2026-01-02.log").c_str()),
              0);
    ASSERT_EQ(symlink((dir.Path() + "elsewhere").c_str(), (dir.Path() + "linked").c_str()), 0);
    // The date has to match the linked file's name, or the first call would never meet that link.
    const auto clock = Fixed(At(2026, 1, 2, 3, 4, 5));
    EXPECT_FALSE(AppendRunLog("x", clock, dir.Path() + "logs/"));
    EXPECT_FALSE(AppendRunLog("x", clock, dir.Path() + "linked/"));
    EXPECT_EQ(ReadFile(dir.Path() + "elsewhere/victim"), "keep");
    EXPECT_FALSE(PathExists(dir.Path() + "elsewhere/2026-01-02.log"));
}

}  // namespace
}  // namespace tolvin
