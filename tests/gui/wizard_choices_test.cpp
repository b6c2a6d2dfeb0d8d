// The window's choices turned into a job, without a widget: what goes in, what is left out
// because it no longer belongs to a chosen file, and the numbers of the last look.

#include "gui/wizard/wizard_choices.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using Strings = std::vector<std::string>;

// Gives choices whose one ROM has been scanned to its end. The same path goes into Roms and
// RemovalRom: that match is what lets marks count for the job, and tests break it on purpose by
// changing Roms afterwards. Nothing is marked yet; the caller does that.
WizardChoices ScannedRom(const QString& rom, const QStringList& found) {
    WizardChoices choices;
    choices.Roms = {rom};
    choices.RemovalRom = rom;
    choices.Removal.StartScan();
    for (const QString& entry : found) choices.Removal.AddFound(entry);
    choices.Removal.EndScan();
    return choices;
}

TEST(WizardChoices, ChosenFilesGoIntoTheJobAsTheyWereChosen) {
    WizardChoices choices;
    choices.Packages = {"/in/A.apk", "/in/libb.so", "/in/C.apk"};
    // B.apk was marked for priv-app and then taken out of the list.
    choices.Privileged = {"/in/C.apk", "/in/B.apk"};
    choices.ExtractLibraries = false;
    choices.Roms = {"/roms/one.zip", "/roms/two.rom"};
    const JobInputs inputs = JobInputsFor(choices);
    EXPECT_EQ(inputs.PackagePaths, (Strings{"/in/A.apk", "/in/libb.so", "/in/C.apk"}));
    // The job gets the overlap of the two lists: C.apk is in both, while B.apk is in Privileged
    // alone and so is left out.
    EXPECT_EQ(inputs.PrivilegedPackagePaths, Strings{"/in/C.apk"});
    EXPECT_FALSE(inputs.ExtractLibraries);
    EXPECT_EQ(inputs.RomPaths, (Strings{"/roms/one.zip", "/roms/two.rom"}));
    EXPECT_TRUE(inputs.CheckOutput);
    EXPECT_TRUE(inputs.VerifyInstall);
    EXPECT_FALSE(RemovesApplications(inputs));
    EXPECT_TRUE(inputs.RemovalEntries.empty());
    // The check above found VerifyInstall on without the test setting it, so it has to be switched
    // off here to show that the choice reaches the job.
    choices.VerifyInstall = false;
    EXPECT_FALSE(JobInputsFor(choices).VerifyInstall);
}

// 0 is the answer for empty and for refused text alike, and means that no size was chosen. Both
// limits are themselves accepted: 4096 passes and 4095 does not, 68719476736 (2 to the power of
// 36) passes and one more does not. Outer spaces are dropped, but a sign or a unit makes the text
// invalid.
TEST(WizardChoices, TheSystemPartitionsSizeIsBytesOrLeftToTheRom) {
    const std::vector<std::pair<QString, std::uint64_t>> cases = {
        {"", 0},
        {"67108864", 67108864},
        {" 67108864 ", 67108864},
        {"4096", 4096},
        {"4095", 0},  // less than one block
        {"68719476736", 68719476736},
        {"68719476737", 0},  // past the largest image made
        {"64M", 0},
        {"-4096", 0},
        {"+4096", 0},
        {"０４０９６", 0},  // full-width digits are not taken for digits
    };
    for (const auto& [text, bytes] : cases) {
        EXPECT_EQ(PartitionBytesFrom(text), bytes) << text.toStdString();
    }
    WizardChoices choices;
    EXPECT_EQ(JobInputsFor(choices).SystemPartitionBytes, 0u);
    choices.SystemPartitionBytes = PartitionBytesFrom(QStringLiteral("67108864"));
    EXPECT_EQ(JobInputsFor(choices).SystemPartitionBytes, 67108864u);
}

TEST(WizardChoices, NonAsciiPathsReachTheJobAsUtf8Bytes) {
    WizardChoices choices;
    choices.Packages = {QStringLiteral("/输入/浏览器.apk")};
    EXPECT_EQ(JobInputsFor(choices).PackagePaths, Strings{"/输入/浏览器.apk"});
}

TEST(WizardChoices, MarksCountOnlyForTheirStillChosenRom) {
    struct Case {
        const char* name;
        QStringList roms;  // the ROM list when the job is made
        QStringList marks;
        bool wanted;
        Strings entries;
    };
    const std::vector<Case> cases = {
        {"marked", {"/r/a.zip"}, {"system/app/B.apk"}, true, {"system/app/B.apk"}},
        {"scanned, nothing marked", {"/r/a.zip"}, {}, false, {}},
        {"its ROM taken out", {}, {"system/app/B.apk"}, false, {}},
        {"another ROM instead", {"/r/b.zip"}, {"system/app/B.apk"}, false, {}},
    };
    // Marks are set while a.zip is still chosen, and the ROM list is replaced afterwards. In the
    // last case RemovalRom is still a.zip while Roms holds b.zip, so the mark yields no entry,
    // although Removal still has it.
    for (const Case& c : cases) {
        WizardChoices choices = ScannedRom("/r/a.zip", {"system/app/B.apk", "system/app/C.apk"});
        for (const QString& mark : c.marks) choices.Removal.Mark(mark);
        choices.Roms = c.roms;
        const JobInputs inputs = JobInputsFor(choices);
        EXPECT_EQ(RemovesApplications(inputs), c.wanted) << c.name;
        EXPECT_EQ(inputs.RemovalEntries, c.entries) << c.name;
    }
}

TEST(WizardChoices, MarksOfAnUnchosenRomAreDroppedOnce) {
    WizardChoices choices = ScannedRom("/r/a.zip", {"system/app/B.apk"});
    choices.Removal.Mark("system/app/B.apk");
    EXPECT_FALSE(choices.DropMarksOfUnchosenRom());  // still chosen
    EXPECT_EQ(choices.Removal.Marked().size(), 1);
    choices.Roms.clear();
    EXPECT_TRUE(choices.DropMarksOfUnchosenRom());
    EXPECT_TRUE(choices.Removal.Marked().isEmpty());
    EXPECT_TRUE(choices.RemovalRom.isEmpty());
    // The first drop also emptied RemovalRom, so a repeated call finds nothing to do and says so
    // by returning false. A caller can therefore use the result to tell whether anything changed.
    EXPECT_FALSE(choices.DropMarksOfUnchosenRom());  // nothing left to drop
}

// Unlike marks, a loaded list is not tied to a scanned ROM: RemovalRom stays empty here, and the
// list still counts as work for both ROMs.
TEST(WizardChoices, ALoadedListGoesToEveryRomWithoutAPackage) {
    WizardChoices choices;
    choices.Roms = {"/r/a.zip", "/r/b.zip"};
    choices.RemovalList = {"system/app/Browser", "system/priv-app/Music"};
    const JobInputs inputs = JobInputsFor(choices);
    EXPECT_EQ(inputs.RemovalList, choices.RemovalList);
    EXPECT_TRUE(HasWorkForRoms(inputs));
}

TEST(WizardChoices, TheOutlineCountsEachRemovalOnce) {
    WizardChoices choices = ScannedRom("/r/a.img.zip", {"/system/app/Browser", "/system/app/Maps"});
    choices.Packages = {"/in/A.apk", "/in/libb.so"};
    choices.Removal.Mark("/system/app/Browser");
    choices.Removal.Mark("/system/app/Maps");
    // The list names Browser as well, without the device path's slash.
    choices.RemovalList = {"system/app/Browser", "system/app/Email"};
    const JobOutline outline = OutlineOf(JobInputsFor(choices));
    EXPECT_EQ(outline.Packages, 2);
    EXPECT_EQ(outline.Roms, 1);
    // Two marks and two list entries make four, but Browser is in both, which leaves Browser, Maps
    // and Email. Comparing the raw texts would give 4, because only the marks start with a slash.
    EXPECT_EQ(outline.Removals, 3);
}

}  // namespace
}  // namespace tolvin
