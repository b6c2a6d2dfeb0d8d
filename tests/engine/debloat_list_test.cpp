// Removal lists: reading and writing the text, what an entry names, and what a list means for
// the listing of one ROM package.
#include "engine/rom/debloat_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/os/file_ops.h"
#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

using namespace testing;
using Entries = std::vector<std::string>;

// Cleaning changes the edges of a line, not its form: blanks and slashes at both ends go, while
// .apk and a Maps/Maps.apk path stay as written. The first line also shows that the byte order
// mark is removed before the # is looked for; otherwise that line would be taken for an entry.
TEST(DebloatList, ReadsEntriesAndSkipsCommentsBlanksAndLineEnds) {
    const std::string text =
        "\xEF\xBB\xBF# browsers and mail\r\n"
        "system/app/Browser\r\n"
        "\r\n"
        "   system/app/Email.apk   \n"
        "\t# indented comment\n"
        "/system/priv-app/Maps/Maps.apk/\n"
        "system/app/浏览器 Pro.apk\n"
        "system/app/Notes / \n"  // blanks inside the slashes too
        "system/app/Browser\n"   // said twice, kept once
        "system/app/Last";       // no line end at the end
    const DebloatList list = ParseDebloatList(text);
    EXPECT_EQ(list.Entries, (Entries{"system/app/Browser", "system/app/Email.apk",
                                     "system/priv-app/Maps/Maps.apk", "system/app/浏览器 Pro.apk",
                                     "system/app/Notes", "system/app/Last"}));
    EXPECT_TRUE(list.Rejected.empty());
}

// One bad line does not spoil the list: the good entry is kept and the others are reported one by
// one. Numbers count from 1 over the lines of the text, so the first rejected line here is 2.
TEST(DebloatList, RejectsLinesThatNameNoApplicationWithTheirNumbers) {
    const std::string text =
        "system/app/Good\n"
        "system/media/bootanimation.zip\n"
        "system/app/Deep/er/Thing.apk\n"
        "system/app/Folder/notes.txt\n"
        "system/app/..\n"
        "system/app/.apk\n"
        "system/app\n"
        "app/Browser\n"
        "system/app/\xB2\xE2\xCA\xD4.apk\n";  // GBK, not UTF-8
    const DebloatList list = ParseDebloatList(text);
    EXPECT_EQ(list.Entries, Entries{"system/app/Good"});
    std::vector<int> numbers;
    for (const auto& rejected : list.Rejected) numbers.push_back(rejected.Line.Number);
    EXPECT_EQ(numbers, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
    // The encoding problem is reported as such although the line has the shape of a valid entry,
    // so the user learns that the file's charset is wrong and not the path.
    EXPECT_EQ(list.Rejected.back().Problem, ListLineProblem::NotUtf8);
    EXPECT_EQ(list.Rejected.front().Problem, ListLineProblem::NotAnApplication);
    EXPECT_EQ(list.Rejected.front().Line.Text, "system/media/bootanimation.zip");
}

struct NamedCase {
    std::string entry;
    // Empty when the entry names no application.
    std::optional<ApplicationRef> named;
};

// The application's name comes from the folder when there is one, so Browser/Other.apk still means
// Browser. Otherwise it is the file name without .apk, in either case. The path must start at the
// partition, which rules out data/system/app, and a third level must be a package, which rules out
// Browser/oat.
TEST(DebloatList, EveryFormNamesTheApplicationAsAWhole) {
    const std::vector<NamedCase> cases = {
        {"system/app/Browser", ApplicationRef{"system/app", "Browser"}},
        {"system/app/Browser.apk", ApplicationRef{"system/app", "Browser"}},
        {"system/app/Browser.APK", ApplicationRef{"system/app", "Browser"}},
        {"system/app/Browser/Browser.apk", ApplicationRef{"system/app", "Browser"}},
        {"system/app/Browser/Other.apk", ApplicationRef{"system/app", "Browser"}},
        {"system/priv-app/Phone", ApplicationRef{"system/priv-app", "Phone"}},
        {"system/app/My Notes.apk", ApplicationRef{"system/app", "My Notes"}},
        // Partitions of their own on newer devices, as a block package's scan offers them.
        {"product/app/Maps", ApplicationRef{"product/app", "Maps"}},
        {"/product/priv-app/Store/Store.apk", ApplicationRef{"product/priv-app", "Store"}},
        {"system_ext/app/Notes.apk", ApplicationRef{"system_ext/app", "Notes"}},
        {"vendor/app/Camera", std::nullopt},
        {"product/overlay/Theme", std::nullopt},
        {"system/app/Browser/oat", std::nullopt},
        {"system/app//Browser", std::nullopt},
        {"system/appx/Browser", std::nullopt},
        {"data/system/app/Browser", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ApplicationNamedBy(c.entry), c.named) << c.entry;
}

// A package's files as its listing gives them; folders are implied by the files below them.
RomContents Rom(const std::vector<std::string>& files) {
    // Every file has size 1, since planning is about paths. No folder entries are added, so the
    // plan must work out application folders from the files.
    RomContents rom;
    for (const auto& path : files) rom.Add(ArchiveEntry{.Path = path, .Size = 1});
    return rom;
}

TEST(DebloatList, PlansPackageFilesAndWholeFoldersInPathOrder) {
    const RomContents rom = Rom({
        "system/app/Browser.apk",
        "system/app/Browser.odex",
        "system/app/Email/Email.apk",
        "system/app/Email/oat/arm/Email.odex",
        "system/app/Maps.APK",
        "system/app/Keep.apk",
        "system/app/Browser2.apk",
        "system/app/Leftover/oat/arm/Leftover.odex",  // no package: no application folder
        "system/priv-app/Phone/Phone.apk",
        "system/priv-app/Calendar.apk",
        "data/system/app/Old.apk",
    });
    // The order is mixed on purpose and some entries use a form other than the ROM's: Email.apk
    // names an application that has its own folder, and Maps.apk one whose package ends in .APK.
    // Both must still be found, because matching goes by application and not by path.
    const Entries list = {"system/priv-app/Calendar", "system/app/Email.apk", "system/app/Browser",
                          "system/app/Maps.apk",      "system/app/Gone",      "system/app/Phone",
                          "system/app/Old.apk",       "system/app/Leftover"};
    // Remove comes out in path order, so Calendar is last although the list has it first. Absent
    // keeps the order and spelling of the list, so the user can recognise the entries.
    // Browser2.apk stays, as a name must match in full and not just at its start.
    const ListRemovals plan = PlanListRemovals(rom, list);
    // The package file alone (its .odex goes with it in the removal), a folder as one.
    EXPECT_EQ(plan.Remove, (Entries{"system/app/Browser.apk", "system/app/Email",
                                    "system/app/Maps.APK", "system/priv-app/Calendar.apk"}));
    // Phone is privileged here, not in system/app; data/system/app is no system application.
    EXPECT_EQ(plan.Absent, (Entries{"system/app/Gone", "system/app/Phone", "system/app/Old.apk",
                                    "system/app/Leftover"}));
}

// The entry names the folder form, yet the loose package goes too; removing just one would leave
// the application in the ROM. The package precedes the folder, which agrees with the order of the
// file paths, as '.' sorts before '/'.
TEST(DebloatList, AnApplicationInBothLayoutsLosesBoth) {
    const RomContents rom = Rom({"system/app/Browser.apk", "system/app/Browser/Browser.apk"});
    EXPECT_EQ(PlanListRemovals(rom, {"system/app/Browser/Browser.apk"}).Remove,
              (Entries{"system/app/Browser.apk", "system/app/Browser"}));
}

TEST(DebloatList, WritesWhatItReadsBack) {
    TempDir dir;
    const Entries entries = {"system/app/Browser", "system/priv-app/Phone/Phone.apk",
                             "system/app/浏览器 Pro.apk"};
    ASSERT_TRUE(SaveDebloatList(dir.Path() + "list.txt", entries));
    const auto list = LoadDebloatList(dir.Path() + "list.txt");
    // Loading gives an optional, which must hold a list before the next lines dereference it.
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Entries, entries);
    EXPECT_TRUE(list->Rejected.empty());
    // The heading is a comment line, so it is skipped on reading and appears neither in Entries
    // nor in Rejected.
    EXPECT_EQ(ReadFile(dir.Path() + "list.txt").front(), '#') << "says what it is";
    // Saving again replaces the file.
    ASSERT_TRUE(SaveDebloatList(dir.Path() + "list.txt", {"system/app/Other"}));
    EXPECT_EQ(LoadDebloatList(dir.Path() + "list.txt")->Entries, Entries{"system/app/Other"});
}

// Each of these would be lost or changed on the way back: the line break makes two lines, the
// leading blank is trimmed, # turns the entry into a comment, system/application is rejected and
// an empty line is skipped.
TEST(DebloatList, RefusesToWriteWhatWouldReadBackOtherwise) {
    TempDir dir;
    for (const std::string bad : {"system/app/Two\nLines", " system/app/Blank", "#system/app/X",
                                  "system/application/Tool.apk", ""}) {
        // One bad entry refuses the whole list, the good one included, so the caller never gets a
        // text that silently lacks something.
        EXPECT_FALSE(FormatDebloatList({"system/app/Fine", bad})) << bad;
        EXPECT_FALSE(SaveDebloatList(dir.Path() + "list.txt", {bad})) << bad;
    }
    // The check comes before any writing, so a refused save leaves no empty or partial file
    // behind.
    EXPECT_FALSE(PathExists(dir.Path() + "list.txt"));
    EXPECT_FALSE(SaveDebloatList(dir.Path() + "no/such/folder/list.txt", {"system/app/A"}));
    // A missing file gives no list at all, which callers can tell from a file that was read and
    // has no entries.
    EXPECT_FALSE(LoadDebloatList(dir.Path() + "missing.txt"));
}

}  // namespace
}  // namespace tolvin
