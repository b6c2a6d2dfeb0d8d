// The rules that read the archiver's listing, on single lines and on a saved listing.
#include "engine/listing_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {
namespace {

const std::string kRow = "2024-01-02 03:04:05 .....            2            2  ";

struct ManifestCase {
    std::string line;
    bool supported;
};

TEST(ManifestRule, FindsTheEntryAnywhereButAtTheLineStart) {
    const std::vector<ManifestCase> cases = {
        {kRow + "META-INF/MANIFEST.MF", true},
        {kRow + "extra/META-INF/MANIFEST.MF", true},
        {kRow + "meta-inf/manifest.mf", false},
        {kRow + "META-INF\\MANIFEST.MF", false},
        {"META-INF/MANIFEST.MF", false},
        // Only the first occurrence counts, and it is at the start.
        {"META-INF/MANIFEST.MF and META-INF/MANIFEST.MF", false},
        {" META-INF/MANIFEST.MF", true},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsManifestLine(c.line), c.supported) << c.line;
    }
}

struct AppCase {
    std::string lineEnd;
    std::optional<std::string> entry;
};

TEST(PreinstalledAppRule, ReportsApplicationEntriesBelowTheAppFolder) {
    const std::vector<AppCase> cases = {
        {"system/app/Browser.apk", "system/app/Browser.apk"},
        {"system/app/Browser/Browser.apk", "system/app/Browser/Browser.apk"},
        {"system/app/Maps.APK", "system/app/Maps.APK"},
        {"system/app/My Notes.apk", "system/app/My Notes.apk"},
        {"system/application/Tool.apk", "system/application/Tool.apk"},
        {"data/system/app/Old.apk", "system/app/Old.apk"},
        {"system/app", std::nullopt},
        {"system/app/Browser.odex", std::nullopt},
        {"system/app/Browser.apk.bak", std::nullopt},
        {"system/priv-app/Phone.apk", std::nullopt},
        {"System/App/Notes.apk", std::nullopt},
        // A blank after the last dot means the name has no extension.
        {"system/app/Tool.apk copy", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreinstalledAppEntry(kRow + c.lineEnd), c.entry) << c.lineEnd;
    }
    EXPECT_EQ(PreinstalledAppEntry("system/app/A.apk"), std::nullopt) << "entry at the line start";
}

std::vector<std::string> TranscriptLines() {
    std::ifstream in(std::string(TOLVIN_TEST_DATA_DIR) + "/listing_update_zip.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(SavedListing, ScanReportsEntriesInListingOrder) {
    std::vector<std::string> entries;
    for (const auto& line : TranscriptLines()) {
        if (auto entry = PreinstalledAppEntry(line)) entries.push_back(*entry);
    }
    const std::vector<std::string> expected = {
        "system/app/Old.apk",  // from data/system/app
        "system/app/A.apk",    "system/app/B.apk",        "system/app/Browser/Browser.apk",
        "system/app/Maps.APK", "system/app/My Notes.apk", "system/application/Tool.apk",
    };
    EXPECT_EQ(entries, expected);
}

TEST(SavedListing, ManifestIsFoundAndHeaderLinesDoNotConfuseIt) {
    int accepted = 0;
    for (const auto& line : TranscriptLines()) accepted += IsManifestLine(line) ? 1 : 0;
    EXPECT_EQ(accepted, 1);
}

}  // namespace
}  // namespace tolvin
