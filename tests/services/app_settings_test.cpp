/*
 * Runs the settings loader on small files in a temporary folder and the host-and-port splitter on
 * plain strings, comparing the fields that come back. Tests that load by path need no environment;
 * the ones that let the code find its own file first set XDG_CONFIG_HOME or HOME through a
 * ScopedEnv. Environment variables belong to the whole process, so these objects live no longer
 * than a block or a test.
 */
#include "services/app_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tolvin {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

TEST(AppSettings, FileFollowsXdgConfigHome) {
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg-home");
        EXPECT_EQ(SettingsFilePath(), "/tmp/cfg-home/Halvo/tolvin.conf");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(SettingsFilePath(), "/home/someone/.config/Halvo/tolvin.conf");
    }
    {
        // A relative value is not a valid base folder and is ignored.
        ScopedEnv config("XDG_CONFIG_HOME", "relative/dir");
        // HOME is fixed so that the expected path does not depend on the account running the test.
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(SettingsFilePath(), "/home/someone/.config/Halvo/tolvin.conf");
    }
}

// UpdateServerHost stands in two sections, so a reader that ignored section headers would return
// "wrong". SendUsageCount=false differs from the default and shows that the value was really read.
TEST(AppSettings, ReadsTheGeneralSectionAsQSettingsWritesIt) {
    TempDir dir;
    WriteFile(dir.File("tolvin.conf"),
              "[General]\n"
              "ArchiverPath=/opt/p7zip/bin/7za\n"
              "SendUsageCount=false\n"
              "UpdatePublicKey=RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\n"
              "UpdateServerHost=updates.example.org:8080\n"
              "\n"
              "[Other]\n"
              "UpdateServerHost=wrong\n");
    const AppSettings settings = LoadAppSettings(dir.File("tolvin.conf"));
    EXPECT_EQ(settings.UpdateServerHost, "updates.example.org:8080");
    EXPECT_EQ(settings.ArchiverPath, "/opt/p7zip/bin/7za");
    EXPECT_EQ(settings.UpdatePublicKey, "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3");
    EXPECT_FALSE(settings.SendUsageCount);
}

TEST(AppSettings, MissingKeysTakeTheBuildDefaults) {
    TempDir dir;
    const AppSettings builtIn = LoadAppSettings(dir.File("no-such.conf"));
    EXPECT_EQ(builtIn.ArchiverPath, "");
    EXPECT_TRUE(builtIn.SendUsageCount);

    WriteFile(dir.File("partial.conf"), "[General]\nArchiverPath=/usr/bin/7za\n");
    const AppSettings partial = LoadAppSettings(dir.File("partial.conf"));
    // Compared with the result for a file that was never written, not with literals, so the test
    // holds whatever host and key the build sets.
    EXPECT_EQ(partial.UpdateServerHost, builtIn.UpdateServerHost);
    EXPECT_EQ(partial.UpdatePublicKey, builtIn.UpdatePublicKey);
    EXPECT_TRUE(partial.SendUsageCount);
}

TEST(AppSettings, UsageCountIsOnUnlessTurnedOff) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"true", true}, {"false", false}, {"False", false}, {"0", false},         {"no", false},
        {"1", true},    {"yes", true},    {"", true},       {"\"false\"", false},
    };
    TempDir dir;
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        // One file is overwritten in each round, so a loader that kept an earlier result would
        // fail at the second case.
        WriteFile(dir.File("t.conf"), "[General]\nSendUsageCount=" + value + "\n");
        EXPECT_EQ(LoadAppSettings(dir.File("t.conf")).SendUsageCount, expected);
    }
}

// A quoted value loses its quotes, \x4e2d becomes the three UTF-8 bytes of U+4E2D, and two
// backslashes in the file become one.
TEST(AppSettings, QSettingsEscapesAreUndone) {
    TempDir dir;
    WriteFile(dir.File("t.conf"),
              "[General]\n"
              "ArchiverPath=\"/opt/a,b/7za\"\n"
              "UpdateServerHost=\\x4e2d.example\n"
              "UpdatePublicKey=back\\\\slash\n");
    const AppSettings settings = LoadAppSettings(dir.File("t.conf"));
    EXPECT_EQ(settings.ArchiverPath, "/opt/a,b/7za");
    EXPECT_EQ(settings.UpdateServerHost, "\xE4\xB8\xAD.example");
    EXPECT_EQ(settings.UpdatePublicKey, "back\\slash");
}

TEST(AppSettings, LoadWithoutPathReadsTheUserFile) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.Path().c_str());
    WriteFile(dir.File("Halvo/tolvin.conf"), "[General]\nArchiverPath=/x/7za\n");
    EXPECT_EQ(LoadAppSettings().ArchiverPath, "/x/7za");
}

TEST(SplitHostAndPort, SplitsAtTheLastColon) {
    struct Case {
        std::string Setting;
        std::string Host;
        std::uint16_t Port;
    };
    // 65535 and 65536 lie on either side of the port limit. Narrowing to 16 bits before the range
    // check would turn 65536 into 0 and -1 into 65535.
    const std::vector<Case> cases = {
        {"h", "h", 80},
        {"h:8080", "h", 8080},
        {"updates.example.org:80", "updates.example.org", 80},
        {"127.0.0.1:1", "127.0.0.1", 1},
        {"h:65535", "h", 65535},
        {"", "", 80},
        // A port that is not a usable number leaves no host, so nothing is contacted.
        {"h:0", "", 80},
        {"h:65536", "", 80},
        {"h:http", "", 80},
        {"h:", "", 80},
        {"h:-1", "", 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Setting);
        const HostAndPort split = SplitHostAndPort(c.Setting);
        EXPECT_EQ(split.Host, c.Host);
        EXPECT_EQ(split.Port, c.Port);
    }
}

}  // namespace
}  // namespace tolvin
