// The rules that read entry paths, on single paths and on saved listings of the archiver.
#include "engine/archive/listing_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/archive/listing_parser.h"

namespace tolvin {
namespace {

// One entry path and whether it counts as the manifest.
struct ManifestCase {
    std::string path;
    bool supported;
};

// The table pins down a plain search within the path: text may stand before the name or after it,
// as in "MANIFEST.MF.bak", but a different case or a backslash does not match.
TEST(ManifestRule, FindsTheManifestAnywhereInAnEntryPathInItsExactCase) {
    const std::vector<ManifestCase> cases = {
        {"META-INF/MANIFEST.MF", true},
        {"extra/META-INF/MANIFEST.MF", true},
        {"META-INF/MANIFEST.MF.bak", true},
        {"meta-inf/manifest.mf", false},
        {"META-INF\\MANIFEST.MF", false},
        {"META-INF/CERT.SF", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsManifestEntry(c.path), c.supported) << c.path;
    }
}

struct AppCase {
    std::string path;
    // The entry path to report, or nullopt when the path is not an application.
    std::optional<std::string> entry;
};

// The folder is matched in its exact case, the extension in either case: "Maps.APK" counts,
// "System/App/Notes.apk" does not. The folder name needs no slash after it, which is why
// "system/application/Tool.apk" is reported as well.
TEST(PreinstalledAppRule, ReportsApplicationEntriesBelowTheAppFolder) {
    const std::vector<AppCase> cases = {
        {"system/app/Browser.apk", "system/app/Browser.apk"},
        {"system/app/Browser/Browser.apk", "system/app/Browser/Browser.apk"},
        {"system/app/Maps.APK", "system/app/Maps.APK"},
        {"system/app/My Notes.apk", "system/app/My Notes.apk"},
        {"system/application/Tool.apk", "system/application/Tool.apk"},
        // The whole entry: a removal of it must name what the package holds.
        {"data/system/app/Old.apk", "data/system/app/Old.apk"},
        {"system/app", std::nullopt},
        {"system/app/Browser.odex", std::nullopt},
        {"system/app/Browser.apk.bak", std::nullopt},
        // Privileged applications are offered too, by the same rule.
        {"system/priv-app/Phone.apk", "system/priv-app/Phone.apk"},
        {"system/priv-app/Phone/Phone.apk", "system/priv-app/Phone/Phone.apk"},
        {"system/priv-app/Phone.odex", std::nullopt},
        {"vendor/system/priv-app/X.apk", "vendor/system/priv-app/X.apk"},
        {"system/priv-app", std::nullopt},
        {"System/App/Notes.apk", std::nullopt},
        // A blank after the last dot means the name has no extension.
        {"system/app/Tool.apk copy", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreinstalledAppEntry(c.path), c.entry) << c.path;
    }
}

// Splits with getline instead of LineSplitter, so these tests do not rest on the splitter. Only
// the line feed is removed; other bytes of a name stay.
ParsedListing Transcript(const std::string& name) {
    std::ifstream in(std::string(TOLVIN_TEST_DATA_DIR) + "/slt_" + name + ".txt", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return ParseListing(lines);
}

// What the check and the scan make of a listing: files only, folders never count.
bool HasManifest(const ParsedListing& listing) {
    for (const auto& entry : listing.Entries) {
        // The folder test comes first, because the rule sees only the path and cannot tell a
        // folder from a file of the same name.
        if (!entry.IsFolder && IsManifestEntry(entry.Path)) return true;
    }
    return false;
}
std::vector<std::string> Applications(const ParsedListing& listing) {
    std::vector<std::string> applications;
    for (const auto& entry : listing.Entries) {
        if (entry.IsFolder) continue;
        // Without a value the entry is no application and is passed over, so the result keeps the
        // order of the listing.
        if (auto application = PreinstalledAppEntry(entry.Path)) {
            applications.push_back(*application);
        }
    }
    return applications;
}

TEST(SavedListing, ScanReportsApplicationsInListingOrder) {
    // Calendar.apk is absent because its folder is written System/App, and Browser.apk.bak because
    // of its extension, although both are in the saved listing.
    const std::vector<std::string> expected = {
        "data/system/app/Old.apk",   "system/app/A.apk",     "system/app/B.apk",
        "system/app/Maps/Maps.apk",  "system/app/Notes.APK", "system/application/Tool.apk",
        "system/priv-app/Phone.apk",
    };
    EXPECT_EQ(Applications(Transcript("rom")), expected);
    EXPECT_EQ(Applications(Transcript("names")),
              (std::vector<std::string>{"system/app/My Notes.apk", "system/app/浏览器 Pro.apk"}));
    // A folder of its own counts by the application inside it, never as one itself.
    EXPECT_EQ(Applications(Transcript("folders")),
              std::vector<std::string>{"system/app/Gallery/Gallery.apk"});
}

// Here the folder name must end with a slash: "system/priv-apps" and the bare folder are both
// refused, unlike the looser match on "system/app" above.
TEST(PrivAppRule, TellsPrivilegedApplicationEntries) {
    EXPECT_TRUE(IsPrivAppEntry("system/priv-app/Phone.apk"));
    EXPECT_TRUE(IsPrivAppEntry("system/priv-app/Phone/Phone.apk"));
    EXPECT_FALSE(IsPrivAppEntry("system/app/Phone.apk"));
    EXPECT_FALSE(IsPrivAppEntry("system/priv-apps/Phone.apk"));
    EXPECT_FALSE(IsPrivAppEntry("system/priv-app"));
}

TEST(SavedListing, TextOutsideTheEntriesNeverCounts) {
    // Shows first that a manifest can be found at all; otherwise the negative results below would
    // prove nothing. The comments of the first two listings do name a manifest and applications,
    // so they fail as soon as comment text is read as entries.
    EXPECT_TRUE(HasManifest(Transcript("rom")));
    for (const char* name : {"comment", "comment_forged", "empty", "not_archive"}) {
        const auto listing = Transcript(name);
        EXPECT_FALSE(HasManifest(listing)) << name;
        EXPECT_TRUE(Applications(listing).empty()) << name;
    }
}

}  // namespace
}  // namespace tolvin
