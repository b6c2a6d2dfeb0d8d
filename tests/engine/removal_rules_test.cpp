// A removal names a file of the package or an application's own folder; nothing above the
// applications, nothing the package lacks, never the whole package.
#include "engine/rom/removal_rules.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

// Holds files only and no entries for folders, so a folder such as system/app/Maps is known just
// from the paths below it. Browser has an odex beside its apk and Lonely has none, which makes the
// difference between one and two names in the cases.
RomContents Rom() {
    RomContents rom;
    for (const char* path :
         {"META-INF/MANIFEST.MF", "META-INF/com/google/android/update-binary",
          "system/app/Browser.apk", "system/app/Browser.odex", "system/app/Lonely.apk",
          "system/app/Maps/Maps.apk", "system/app/Maps/lib/arm/libmaps.so",
          "system/priv-app/Phone/Phone.apk", "system/lib/libc.so", "system/fonts/Roboto.ttf",
          "data/system/app/Old.apk"}) {
        rom.Add(ArchiveEntry{.Path = path, .Size = 1});
    }
    return rom;
}

// Names and IsFolder count only where Refusal is None; the refused cases leave them at their
// defaults.
struct RemovalCase {
    const char* Entry;
    RemovalRefusal Refusal;
    std::vector<std::string> Names;
    bool IsFolder = false;
};

TEST(RemovalRules, OnlyFilesAndApplicationFoldersOfThePackageAreTakenOut) {
    // An entry is compared as written: a star is no wildcard, case matters, and a leading slash
    // finds nothing. A slash at the end is dropped from the name but kept in target.Entry. A
    // folder that exists but is not an application's own, such as Maps/lib, is AboveApplications,
    // while Ma is only the beginning of a name and so NotInRom.
    const std::vector<RemovalCase> cases = {
        {"system/app/Browser.apk",
         RemovalRefusal::None,
         {"system/app/Browser.apk", "system/app/Browser.odex"}},
        {"system/app/Lonely.apk", RemovalRefusal::None, {"system/app/Lonely.apk"}},
        {"system/app/Maps", RemovalRefusal::None, {"system/app/Maps"}, true},
        {"system/app/Maps/", RemovalRefusal::None, {"system/app/Maps"}, true},
        {"system/app/Maps/Maps.apk", RemovalRefusal::None, {"system/app/Maps/Maps.apk"}},
        {"system/priv-app/Phone", RemovalRefusal::None, {"system/priv-app/Phone"}, true},
        {"data/system/app/Old.apk", RemovalRefusal::None, {"data/system/app/Old.apk"}},
        {"system/lib/libc.so", RemovalRefusal::None, {"system/lib/libc.so"}},
        {"", RemovalRefusal::EmptyName, {}},
        {"/", RemovalRefusal::WholePackage, {}},
        {"//", RemovalRefusal::WholePackage, {}},
        {".", RemovalRefusal::WholePackage, {}},
        {"system/app/", RemovalRefusal::AboveApplications, {}},
        {"system/app", RemovalRefusal::AboveApplications, {}},
        {"system/", RemovalRefusal::AboveApplications, {}},
        {"system/priv-app", RemovalRefusal::AboveApplications, {}},
        {"META-INF/", RemovalRefusal::AboveApplications, {}},
        {"system/app/Maps/lib", RemovalRefusal::AboveApplications, {}},
        {"system/fonts", RemovalRefusal::AboveApplications, {}},
        {"system/app/Absent.apk", RemovalRefusal::NotInRom, {}},
        {"system/app/*.apk", RemovalRefusal::NotInRom, {}},
        {"/system/app/Browser.apk", RemovalRefusal::NotInRom, {}},
        {"system/app/browser.apk", RemovalRefusal::NotInRom, {}},
        {"system/app/Ma", RemovalRefusal::NotInRom, {}},
    };
    const RomContents rom = Rom();
    for (const auto& c : cases) {
        // A new target for each case, so that no names are left over from the one before.
        RemovalTarget target;
        EXPECT_EQ(PlanRemoval(c.Entry, rom, target), c.Refusal) << c.Entry;
        if (c.Refusal != RemovalRefusal::None) continue;
        EXPECT_EQ(target.Entry, c.Entry);
        EXPECT_EQ(target.Names, c.Names) << c.Entry;
        EXPECT_EQ(target.IsFolder, c.IsFolder) << c.Entry;
    }
}

// The match has to end at a slash. As bare text, system/app/Maps also begins MapsExtra.apk and
// Maps2/Maps2.apk. Neither of these is in Rom(), as RemovesPath is given only the target and a
// path.
TEST(RemovalRules, AFolderTakesOutWhatLiesBelowItAndNothingBesideIt) {
    RemovalTarget target;
    ASSERT_EQ(PlanRemoval("system/app/Maps", Rom(), target), RemovalRefusal::None);
    EXPECT_TRUE(RemovesPath(target, "system/app/Maps/Maps.apk"));
    EXPECT_TRUE(RemovesPath(target, "system/app/Maps/lib/arm/libmaps.so"));
    EXPECT_FALSE(RemovesPath(target, "system/app/MapsExtra.apk"));
    EXPECT_FALSE(RemovesPath(target, "system/app/Maps2/Maps2.apk"));
}

}  // namespace
}  // namespace tolvin
