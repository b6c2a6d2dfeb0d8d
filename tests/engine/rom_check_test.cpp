// Which files count as supported ROM packages, on real packages listed by the real 7za.
#include "engine/archive/rom_check.h"

#include <gtest/gtest.h>

#include "engine/os/file_ops.h"
#include "engine/os/stop_signal.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;

// Turns a result into a word, so that a failed comparison prints "Damaged" instead of a bare
// value.
const char* Name(RomCheck check) {
    switch (check) {
        case RomCheck::Supported:
            return "Supported";
        case RomCheck::NotSupported:
            return "NotSupported";
        case RomCheck::Unreadable:
            return "Unreadable";
        case RomCheck::ArchiverMissing:
            return "ArchiverMissing";
        case RomCheck::NotAnArchive:
            return "NotAnArchive";
        case RomCheck::Damaged:
            return "Damaged";
        case RomCheck::Stopped:
            return "Stopped";
    }
    // Reached only by a value outside the enumerators above. Without a default label, compilers
    // can warn when a new enumerator is not handled.
    return "?";
}

// Check() puts a file through CheckRomPackage with whatever archiver workspace names at that
// moment; the last two tests replace it.
class RomCheckTest : public ::testing::Test {
protected:
    TempDir dir;
    Workspace workspace = RealWorkspace(dir.Path() + "work/");

    std::string Check(const std::string& path, StopSignal* stop = nullptr) {
        return Name(CheckRomPackage(workspace, path, stop));
    }
};

// One row of the table below: what is printed when the row fails, and expected is a word as
// returned by Name().
struct Package {
    std::string what;
    std::string path;
    std::string expected;
};

TEST_F(RomCheckTest, SupportedOnlyWhenAFullListingShowsTheManifest) {
    const std::string rom = MakeRom(dir.Path() + "rom.zip", {{"system/app/A.apk", "a"}});
    const std::string bytes = ReadFile(rom);
    // A zip keeps its central directory at the end, so half the file has lost it, while entries
    // near the start can still be found.
    WriteFile(dir.Path() + "cut.zip", bytes.substr(0, bytes.size() / 2));
    WriteFile(dir.Path() + "text.zip", "this is not an archive\nMETA-INF/MANIFEST.MF\n");
    // The manifest counts at any depth, but only in its exact letter case and only as a file, not
    // a folder. The text file and the archive comment contain its path as plain text, which must
    // not be taken for a listed entry.
    const std::vector<Package> cases = {
        {"a ROM", rom, "Supported"},
        {"named .rom", MakeRom(dir.Path() + "update.rom", {}), "Supported"},
        {"manifest deeper",
         MakeZip(dir.Path() + "nested.zip", {{"extra/META-INF/MANIFEST.MF", "m"}}), "Supported"},
        {"other letter case", MakeZip(dir.Path() + "lower.zip", {{"meta-inf/manifest.mf", "m"}}),
         "NotSupported"},
        {"no manifest", MakeZip(dir.Path() + "plain.zip", {{"readme.txt", "r"}}), "NotSupported"},
        {"a folder by that name",
         MakeZip(dir.Path() + "folder.zip", {{"META-INF/MANIFEST.MF/", ""}, {"r.txt", "r"}}),
         "NotSupported"},
        {"the manifest only in the comment",
         SetZipComment(MakeZip(dir.Path() + "comment.zip", {{"readme.txt", "r"}}),
                       "META-INF/MANIFEST.MF\nsystem/app/x.apk\n"),
         "NotSupported"},
        {"damaged, though the manifest was listed", dir.Path() + "cut.zip", "Damaged"},
        {"not an archive", dir.Path() + "text.zip", "NotAnArchive"},
        {"missing", dir.Path() + "missing.zip", "Unreadable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Check(c.path), c.expected) << c.what;
    }
    // workspace names this folder, but checking must not create it.
    EXPECT_FALSE(PathExists(workspace.ProgramFolder)) << "a check needs no work files";
}

TEST_F(RomCheckTest, AFailureCarriesItsReason) {
    const std::string rom = MakeRom(dir.Path() + "rom.zip", {{"system/app/A.apk", "a"}});
    const std::string bytes = ReadFile(rom);
    WriteFile(dir.Path() + "cut.zip", bytes.substr(0, bytes.size() / 2));
    struct Case {
        std::string path;
        RomCheck expected;
        std::string reason;  // a part of what the user is told
    } cases[] = {
        {dir.Path() + "cut.zip", RomCheck::Damaged, "Unexpected end of archive"},
        {dir.Path() + "missing.zip", RomCheck::Unreadable, "No such file or directory"},
    };
    for (const auto& c : cases) {
        std::string reason;
        // The reason comes back through the last argument. Only a part of it is compared, because
        // the rest may hold paths or other text from the archiver.
        EXPECT_EQ(CheckRomPackage(workspace, c.path, nullptr, nullptr, &reason), c.expected);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.path << ": " << reason;
    }
}

TEST_F(RomCheckTest, AnyNameIsListedLiterally) {
    // A wildcard in the name must not select the neighbour that does carry a manifest.
    MakeRom(dir.Path() + "rx.zip", {});
    // Read as a pattern, this name would also match rx.zip, and the answer would become
    // "Supported".
    WriteFile(dir.Path() + "r*.zip", "not an archive");
    WriteFile(dir.Path() + "r?.zip", "not an archive");
    EXPECT_EQ(Check(dir.Path() + "r*.zip"), "NotAnArchive");
    EXPECT_EQ(Check(dir.Path() + "r?.zip"), "NotAnArchive");
    // These names hold quotes, shell characters, spaces, a leading dash and control characters,
    // line break included. Each would go wrong if the path passed through a shell unquoted or were
    // taken for a switch.
    for (const std::string name :
         {"a b.zip", "say \"hi\".zip", "$HOME.zip", "中文 包.zip", "it's.zip", "-rf.zip",
          "semi;colon&amp.zip", "`tick`.zip", "tab\there.zip", "new\nline.zip", "\x01.zip"}) {
        EXPECT_EQ(Check(MakeRom(dir.Path() + name, {})), "Supported") << name;
    }
    // A path that starts with "-" is a name too, never a switch.
    workspace.SystemFolder = dir.Path();
    // The bare name is found because SystemFolder now points to dir, where the loop above made
    // that ROM; this step has to come after it.
    EXPECT_EQ(Check("-rf.zip"), "Supported");
}

TEST_F(RomCheckTest, AMissingArchiverIsToldApartFromABadPackage) {
    // Nothing exists at this path, and the ROM checked is a good one, so only the archiver can be
    // to blame.
    workspace.ArchiverPath = dir.Path() + "no-archiver";
    EXPECT_EQ(Check(MakeRom(dir.Path() + "rom.zip", {})), "ArchiverMissing");
}

TEST_F(RomCheckTest, AStopIsToldApartFromARejection) {
    const std::string listing = dir.Path() + "listing";
    workspace.ArchiverPath = MakeStallingArchiver(dir.Path() + "slow7za", "l", listing);
    const std::string rom = MakeRom(dir.Path() + "rom.zip", {});
    StopSignal stop;
    // Has to exist before Check() is called, since that call does not return until the stalled
    // listing is stopped. Waiting for the file makes the stop arrive during the listing, not
    // before it.
    const StopWhenCreated stopper(listing, stop);
    EXPECT_EQ(Check(rom, &stop), "Stopped");
}

}  // namespace
}  // namespace tolvin
