// Two installs compared path by path: what the job did not touch must be as it was, what it
// added where it put it, what it removed gone, anything else told.
#include <gtest/gtest.h>

#include "engine/image/file_contexts.h"
#include "engine/install/install_compare.h"

namespace tolvin::install {
namespace {

using block::TreeNodeKind;

// The size is the same for all files and crc stands for the content, so two files differ in their
// bytes by Crc32 alone. The owner is left at its default, which the case "owner 0:0 -> 0:2000"
// relies on being zero.
InstalledFile File(std::uint32_t crc, std::string entry = {}, std::string label = "u:object_r:system_file:s0") {
    InstalledFile file;
    file.Node.Kind = TreeNodeKind::File;
    file.Node.Size = 100;
    file.Node.Crc32 = crc;
    file.Node.Mode = 0644;
    file.Node.Label = std::move(label);
    file.Entry = std::move(entry);
    return file;
}

InstalledFile Folder() {
    InstalledFile folder;
    folder.Node.Kind = TreeNodeKind::Folder;
    folder.Node.Mode = 0755;
    folder.Node.Size = 4096;
    return folder;
}

// The keys are paths on the phone, with a leading slash, while an Entry is the name in the
// package, without one. The four files and their CRCs are what the counts and damages below build
// on.
InstalledFiles SourceInstall() {
    return {{"/system", Folder()},
            {"/system/app", Folder()},
            {"/system/app/Maps", Folder()},
            {"/system/app/Maps/Maps.apk", File(1, "system/app/Maps/Maps.apk")},
            {"/system/app/Old.apk", File(2, "system/app/Old.apk")},
            {"/system/app/Old.odex", File(3, "system/app/Old.odex")},
            {"/system/bin", Folder()},
            {"/system/bin/sh", File(4, "system/bin/sh")}};
}

// The job removed system/app/Old.apk with its .odex and added system/app/New.apk.
InstalledFiles RebuiltInstall() {
    // These edits must stay in step with JobChanges: the same two files gone, and New.apk with CRC
    // 9 in both. Otherwise the undamaged comparison would already report differences.
    InstalledFiles files = SourceInstall();
    files.erase("/system/app/Old.apk");
    files.erase("/system/app/Old.odex");
    files["/system/app/New.apk"] = File(9, "system/app/New.apk");
    return files;
}

// Entries are named as in the package. AddedCrc gives the bytes the added file must have, so a
// New.apk that is installed with other content is told as well.
ExpectedChanges JobChanges() {
    ExpectedChanges expected;
    expected.AddedEntries = {"system/app/New.apk"};
    expected.AddedCrc["system/app/New.apk"] = 9;
    expected.RemovedEntries = {"system/app/Old.apk", "system/app/Old.odex"};
    return expected;
}

TEST(InstallComparison, ARebuildThatDidWhatTheJobMeantCountsEachKind) {
    const InstallComparison result = CompareInstalls(SourceInstall(), RebuiltInstall(), JobChanges());
    EXPECT_TRUE(result.Ok()) << (result.Differences.empty() ? "" : result.Differences[0].Path);
    EXPECT_EQ(result.Added, 1);
    EXPECT_EQ(result.Removed, 2);
    EXPECT_EQ(result.Untouched, 2);  // Maps.apk and sh; folders are not counted
}

// Each case does one damage to a good rebuild and must give exactly one difference, so a change
// told twice or under two kinds fails too.
TEST(InstallComparison, EveryChangeTheJobDidNotMakeIsTold) {
    struct Case {
        std::string Name;
        // Changes the rebuilt install in place. Each case gets a fresh one, so damages never add
        // up.
        std::function<void(InstalledFiles&)> Damage;
        Difference::Kind Kind;
        // A path on the phone, except for an added file that is absent: nothing was installed that
        // could give a path, so its entry name is told.
        std::string Path;
        std::string Detail;  // found in the difference's detail
    };
    // A file that is there but should not be has two kinds. Old.odex, which the job names as
    // removed, is NotRemoved, while su, which no list mentions, is Unexpected.
    const std::vector<Case> cases = {
        {"bytes", [](InstalledFiles& f) { f["/system/bin/sh"].Node.Crc32 = 5; },
         Difference::Kind::Changed, "/system/bin/sh", "bytes"},
        {"owner", [](InstalledFiles& f) { f["/system/bin/sh"].Node.Gid = 2000; },
         Difference::Kind::Changed, "/system/bin/sh", "owner 0:0 -> 0:2000"},
        {"mode", [](InstalledFiles& f) { f["/system/bin/sh"].Node.Mode = 0755; },
         Difference::Kind::Changed, "/system/bin/sh", "mode 0644 -> 0755"},
        {"capabilities", [](InstalledFiles& f) { f["/system/bin/sh"].Node.Capabilities = 0xc0; },
         Difference::Kind::Changed, "/system/bin/sh", "capabilities 0x0 -> 0xc0"},
        {"label", [](InstalledFiles& f) { f["/system/bin/sh"].Node.Label = "u:object_r:shell_exec:s0"; },
         Difference::Kind::Changed, "/system/bin/sh", "label"},
        {"link", [](InstalledFiles& f) {
             // Only the kind changes here; CRC, size and mode stay, and the one difference must
             // name both kinds.
             f["/system/bin/sh"].Node.Kind = TreeNodeKind::Link;
         }, Difference::Kind::Changed, "/system/bin/sh", "file -> link"},
        {"missing", [](InstalledFiles& f) { f.erase("/system/bin/sh"); },
         Difference::Kind::Missing, "/system/bin/sh", ""},
        {"unexpected", [](InstalledFiles& f) { f["/system/bin/su"] = File(7); },
         Difference::Kind::Unexpected, "/system/bin/su", ""},
        {"not removed", [](InstalledFiles& f) { f["/system/app/Old.odex"] = File(3, "system/app/Old.odex"); },
         Difference::Kind::NotRemoved, "/system/app/Old.odex", ""},
        {"added absent", [](InstalledFiles& f) { f.erase("/system/app/New.apk"); },
         Difference::Kind::AddedAbsent, "system/app/New.apk", "not installed"},
        {"added other bytes", [](InstalledFiles& f) { f["/system/app/New.apk"].Node.Crc32 = 8; },
         Difference::Kind::AddedWrong, "/system/app/New.apk", "bytes differ"},
    };
    for (const auto& c : cases) {
        InstalledFiles rebuilt = RebuiltInstall();
        c.Damage(rebuilt);
        const InstallComparison result = CompareInstalls(SourceInstall(), rebuilt, JobChanges());
        // This has to be an ASSERT, since front() below needs an element. A failure here ends the
        // test, and the cases after it are not run.
        ASSERT_EQ(result.Differences.size(), 1u) << c.Name;
        const Difference& found = result.Differences.front();
        EXPECT_EQ(found.What, c.Kind) << c.Name;
        EXPECT_EQ(found.Path, c.Path) << c.Name;
        // An empty Detail is found in any text, so the cases that give none check only the kind
        // and the path.
        EXPECT_NE(found.Detail.find(c.Detail), std::string::npos) << c.Name << ": " << found.Detail;
    }
}

TEST(InstallComparison, AFolderRemovedByItsNameTakesItsFolderAndImagePathsWork) {
    // An image-based job names paths on the phone; a file-based one a folder's entry name.
    for (const bool byPath : {true, false}) {
        InstalledFiles rebuilt = SourceInstall();
        // The file and its folder both go, but the job names only the folder below. The comparison
        // has to apply that name to what lies under it, or Maps.apk would be told as missing.
        rebuilt.erase("/system/app/Maps/Maps.apk");
        rebuilt.erase("/system/app/Maps");
        ExpectedChanges expected;
        if (byPath) {
            expected.RemovedPaths = {"/system/app/Maps"};
        } else {
            // The slash at the end marks the entry name as a folder; the path on the phone above
            // has none.
            expected.RemovedEntries = {"system/app/Maps/"};
        }
        const InstallComparison result = CompareInstalls(SourceInstall(), rebuilt, expected);
        // The message is evaluated only when the check fails, so front() is not called on the
        // empty list of a good result.
        EXPECT_TRUE(result.Ok()) << byPath << " " << result.Differences.front().Path;
        EXPECT_GE(result.Removed, 1) << byPath;
    }
}

TEST(InstallComparison, AnAddedFileCarriesTheLabelTheRomsFileContextsGive) {
    // Both patterns match /system/app/New.apk, the first because it covers all below /system. The
    // label expected is the one from the second, which names the file itself.
    const auto contexts = block::FileContexts::Parse(
        "/system(/.*)?    u:object_r:system_file:s0\n"
        "/system/app/New\\.apk    u:object_r:new_app_file:s0\n");
    ExpectedChanges expected = JobChanges();
    // Expected holds only a pointer, so contexts must outlive both comparisons. JobChanges leaves
    // it unset, which is why the other tests accept New.apk with the label File gives it.
    expected.Labels = &contexts;
    InstallComparison result = CompareInstalls(SourceInstall(), RebuiltInstall(), expected);
    // New.apk still carries system_file, the default of File. Its bytes are right, so the label
    // alone makes it AddedWrong.
    ASSERT_EQ(result.Differences.size(), 1u);
    EXPECT_EQ(result.Differences[0].What, Difference::Kind::AddedWrong);
    EXPECT_NE(result.Differences[0].Detail.find("u:object_r:new_app_file:s0"), std::string::npos);

    InstalledFiles rebuilt = RebuiltInstall();
    // With just the label changed to the one the contexts give, the same comparison finds nothing
    // to tell.
    rebuilt["/system/app/New.apk"].Node.Label = "u:object_r:new_app_file:s0";
    result = CompareInstalls(SourceInstall(), rebuilt, expected);
    EXPECT_TRUE(result.Ok());
}

}  // namespace
}  // namespace tolvin::install
