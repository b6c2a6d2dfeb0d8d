// Listing real archives with the real 7za: the entries, the archive's own properties and
// the whole result of the archiver's run.
#include "engine/archive/archive_listing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/os/file_ops.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;

class ArchiveListingTest : public ::testing::Test {
protected:
    TempDir dir;
    // Lies in a subfolder that the fixture does not create itself, so a test can tell whether
    // listing made any work folder.
    Workspace workspace = RealWorkspace(dir.Path() + "work/");
    std::vector<ArchiveEntry> entries;

    // Entries arrive through the callback while the archive is being listed, and the summary is
    // returned at the end. Clearing first means entries always belongs to the latest call, so a
    // listing that fails leaves it empty.
    ArchiveListing List(const std::string& archive) {
        entries.clear();
        return ListArchive(workspace, archive,
                           [this](const ArchiveEntry& entry) { entries.push_back(entry); });
    }
};

TEST_F(ArchiveListingTest, ListsEntriesAndTheArchivesOwnPropertiesApart) {
    // The comment's second line looks just like a property line in the archiver's own listing.
    // Taken at face value it would add an entry system/app/x.apk or replace the archive's path, so
    // it must come back unchanged within Header.Comment.
    const std::string rom =
        SetZipComment(MakeZip(dir.Path() + "rom.zip", {{"META-INF/MANIFEST.MF", "manifest"},
                                                       {"system/app/Maps/", ""},
                                                       {"system/app/Maps/Maps.apk", "maps"}}),
                      "a comment\nPath = system/app/x.apk");
    const auto listing = List(rom);
    EXPECT_TRUE(listing.Complete());
    EXPECT_TRUE(listing.Run.Started);
    EXPECT_EQ(listing.Run.ExitCode, 0);
    EXPECT_EQ(listing.Header.Path, rom);
    EXPECT_EQ(listing.Header.Type, "zip");
    EXPECT_EQ(listing.Header.PhysicalSize, std::filesystem::file_size(rom));
    EXPECT_EQ(listing.Header.Comment, "a comment\nPath = system/app/x.apk");

    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& entry : entries) seen.emplace_back(entry.Path, entry.IsFolder);
    // The folder was added as "system/app/Maps/" and is listed without the closing slash. What
    // marks it as a folder is the flag, not the path.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"META-INF/MANIFEST.MF", false},
        {"system/app/Maps", true},
        {"system/app/Maps/Maps.apk", false}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(listing.EntryCount, expected.size());
    // The sizes are those of the contents: "manifest" has 8 bytes and "maps" has 4.
    EXPECT_EQ(entries[0].Size, 8u);
    EXPECT_EQ(entries[2].Size, 4u);
    EXPECT_FALSE(PathExists(workspace.ProgramFolder)) << "no work file, no work folder";
}

TEST_F(ArchiveListingTest, KeepsTheRunResultOfAListingThatFailed) {
    WriteFile(dir.Path() + "text.zip", "META-INF/MANIFEST.MF\n");
    const auto notArchive = List(dir.Path() + "text.zip");
    EXPECT_TRUE(notArchive.Run.Started);
    // 2 is 7-Zip's exit code for a fatal error. The run did start, so the code is kept and the
    // caller can tell a bad archive from an archiver that could not be run.
    EXPECT_EQ(notArchive.Run.ExitCode, 2);
    EXPECT_FALSE(notArchive.Opened);
    EXPECT_FALSE(notArchive.Complete());
    EXPECT_TRUE(entries.empty());

    // Now the archive is good and the program is missing, so Started is false. The change stays
    // within this test, as gtest builds a new fixture for each one.
    workspace.ArchiverPath = dir.Path() + "no-such-7za";
    const auto noArchiver = List(MakeRom(dir.Path() + "rom.zip", {}));
    EXPECT_FALSE(noArchiver.Run.Started);
    EXPECT_FALSE(noArchiver.Complete());
}

// An exit code of 0 is not enough. Complete() must also depend on what was printed, or a silent
// archiver would make a ROM look like an empty archive.
TEST_F(ArchiveListingTest, AnArchiverThatSaysNothingHasNotListed) {
    workspace.ArchiverPath = MakeFakeArchiver(dir.Path() + "quiet7za", {}, false);
    const auto listing = List(MakeRom(dir.Path() + "rom.zip", {}));
    EXPECT_TRUE(listing.Run.Succeeded());
    EXPECT_FALSE(listing.Complete());
}

}  // namespace
}  // namespace tolvin
