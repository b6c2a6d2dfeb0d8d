// Path and entry rules: file names, extensions and the ".odex" companion.
#include "engine/os/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

// The text from the last dot on is swapped for ".odex" when it counts as an extension; otherwise
// ".odex" is added to the whole name. A dot in a folder ("app.d") or one with a blank after it
// ("Tool.old copy") does not count.
TEST(CompanionEntry, ReplacesTheExtensionOfTheFinalComponentOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"system/app/Browser.apk", "system/app/Browser.odex"},
        {"system/app/a.b.apk", "system/app/a.b.odex"},
        {"system/app/Notes", "system/app/Notes.odex"},
        {"system/app.d/Notes", "system/app.d/Notes.odex"},
        {"system/app/Tool.old copy", "system/app/Tool.old copy.odex"},
        {"system/app/Browser/Browser.apk", "system/app/Browser/Browser.odex"},
    };
    for (const auto& [entry, companion] : cases)
        EXPECT_EQ(CompanionEntry(entry), companion) << entry;
}

TEST(FileNamePart, IsTheTextAfterTheLastSlash) {
    EXPECT_EQ(FileNamePart("/home/u/roms/update.zip"), "update.zip");
    EXPECT_EQ(FileNamePart("update.zip"), "update.zip");
    EXPECT_EQ(FileNamePart("/home/u/roms/"), "");
    EXPECT_EQ(FileNamePart("/a/b:c.zip"), "b:c.zip");
    // FolderPart keeps the slash that FileNamePart leaves out, so for these paths the two parts
    // joined give the path again.
    EXPECT_EQ(FolderPart("/home/u/x"), "/home/u/");
    EXPECT_EQ(FolderPart("/x"), "/");
}

TEST(ExtensionOf, TakesTheLastDotUnlessASlashOrBlankFollows) {
    EXPECT_EQ(ExtensionOf("a/X.APK"), ".APK");
    EXPECT_EQ(ExtensionOf("a/noext"), "");
    EXPECT_EQ(ExtensionOf("a.d/noext"), "");
    EXPECT_EQ(ExtensionOf("a/x.old copy"), "");
    EXPECT_EQ(ExtensionOf("a/.hidden"), ".hidden");
    // Characters beyond ASCII pass through byte for byte.
    EXPECT_EQ(LowerAscii("X.APK中"), "x.apk中");
}

// Max counts bytes, not characters. The extension's bytes are set aside first and the stem gets
// the rest: with Max 10, ".zip" leaves 6, which hold "ab" and one three-byte character (5), so the
// result has 9 bytes.
TEST(FitFileName, CutsTheStemAtACharacterBoundaryAndKeepsTheExtension) {
    const std::string wide = "包";  // three bytes in UTF-8
    struct Case {
        std::string Name;
        std::size_t Max;
        std::string Expected;
    } cases[] = {
        {"update.zip", 255, "update.zip"},
        {"update.zip", 8, "upda.zip"},
        {"ab" + wide + wide + ".zip", 10, "ab" + wide + ".zip"},
        {"ab" + wide + wide + ".zip", 8, "ab.zip"},  // never a part of a character
        {"noextension", 5, "noext"},
        {"a.verylongextension", 6, "a.very"},  // an extension that cannot fit goes too
        {".zip", 3, ".zi"},
    };
    for (const auto& c : cases) {
        const std::string fitted = FitFileName(c.Name, c.Max);
        EXPECT_EQ(fitted, c.Expected) << c.Name << " in " << c.Max;
        EXPECT_LE(fitted.size(), c.Max);
    }
}

// A leading slash is kept as it is.
TEST(NormalizedEntry, ReadsBackslashesAsSlashes) {
    EXPECT_EQ(NormalizedEntry("system\\priv-app\\SystemUI"), "system/priv-app/SystemUI");
    EXPECT_EQ(NormalizedEntry("/system/app/A.apk"), "/system/app/A.apk");
}

}  // namespace
}  // namespace tolvin
