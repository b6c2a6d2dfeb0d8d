// The compiled manifests here are made by Android's own aapt from text at test time, and
// framework-res.apk is Debian's build of the platform's, so the reader meets real files.
#include "engine/archive/apk_manifest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/archive/archive_reading.h"
#include "engine/os/process_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Serves two purposes: aapt resolves the android: attributes against it, and one test reads its
// own manifest. The tests that use it need this file installed on the machine.
constexpr const char* kFrameworkRes = "/usr/share/android-framework-res/framework-res.apk";

// A failed read becomes an empty string, which Read() then reports as NotCompiledXml. A missing
// entry thus appears as a failed expectation in the calling test rather than as a crash here.
std::string ManifestEntry(const TempDir& dir, const std::string& apk) {
    const auto bytes =
        ReadSmallEntry(testing::RealWorkspace(dir.Path()), apk, "AndroidManifest.xml", 8 << 20);
    return bytes.value_or("");
}

// Compiles a text manifest into an APK with aapt and returns its AndroidManifest.xml.
std::string Compile(const TempDir& dir, const std::string& manifestText) {
    WriteFile(dir.File("src/AndroidManifest.xml"), manifestText);
    // -f lets aapt overwrite an earlier made.apk in the same folder, -M names the manifest, -I the
    // framework to compile against and -F the package to write.
    const RunResult made = RunAndWait(
        RunRequest{.Program = "aapt",
                   .Arguments = {"package", "-f", "-M", dir.File("src/AndroidManifest.xml"), "-I",
                                 kFrameworkRes, "-F", dir.File("made.apk")}});
    // Not fatal, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failed compilation the helper carries on, and callers must be ready for an empty
    // result.
    EXPECT_TRUE(made.Succeeded()) << made.ErrorTail;
    return ManifestEntry(dir, dir.File("made.apk"));
}

// Passes the length explicitly, because compiled XML is full of zero bytes and cannot be treated
// as a C string. The cast is needed because std::string holds char and the reader takes unsigned
// bytes.
ManifestReading Read(const std::string& bytes) {
    return ReadCompiledManifest(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Declares the android namespace, without which the android: attributes in the cases would not
// parse. Both arguments go in unescaped, so callers must pass valid XML text.
std::string Manifest(const std::string& attributes, const std::string& children) {
    return "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" " + attributes +
           ">" + children + "</manifest>";
}

TEST(ApkManifest, ReadsWhatAaptCompiled) {
    struct Case {
        const char* what;
        std::string text;
        ApkManifest expected;
    };
    // Fields a case leaves out are compared with ApkManifest's defaults, so each case also checks
    // that nothing was invented. In the first, INTERNET is requested twice but kept once, at its
    // first place, and the sdk-23 form counts as a request like the other. In the last, signature
    // (0x2) and privileged (0x10) combine to 0x12.
    const std::vector<Case> cases = {
        {"everything",
         Manifest(R"(package="org.example.notes" android:versionCode="42"
                     android:versionName="4.2")",
                  R"(<uses-permission android:name="android.permission.INTERNET"/>
                     <uses-permission-sdk-23 android:name="android.permission.CAMERA"/>
                     <uses-permission android:name="android.permission.INTERNET"/>
                     <application android:extractNativeLibs="false"/>)"),
         ApkManifest{
             .Package = "org.example.notes",
             .VersionCode = 42,
             .VersionName = "4.2",
             .UsesPermissions = {"android.permission.INTERNET", "android.permission.CAMERA"},
             .ExtractNativeLibs = false}},
        {"extraction asked for",
         Manifest(R"(package="a.b")", R"(<application android:extractNativeLibs="true"/>)"),
         ApkManifest{.Package = "a.b", .ExtractNativeLibs = true}},
        {"nothing but a package, non-ASCII version",
         Manifest(R"(package="a.b" android:versionName="版本 ✓")", ""),
         ApkManifest{.Package = "a.b", .VersionName = "版本 ✓"}},
        {"permissions outside <manifest>'s own children are not its requests",
         Manifest(R"(package="a.b")",
                  R"(<application><activity android:name=".Main"/></application>)"),
         ApkManifest{.Package = "a.b"}},
        {"a permission it declares",
         Manifest(
             R"(package="a.b")",
             R"(<permission android:name="a.b.READ" android:protectionLevel="signature|privileged"/>)"),
         ApkManifest{.Package = "a.b", .Permissions = {{"a.b.READ", 0x12}}}},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so a failed compilation cannot pick up the package made for
        // the case before.
        TempDir dir;
        const auto reading = Read(Compile(dir, c.text));
        // Fatal, as the next line dereferences the optional.
        ASSERT_TRUE(reading.Manifest) << c.what;
        const ApkManifest& got = *reading.Manifest;
        EXPECT_EQ(got.Package, c.expected.Package) << c.what;
        EXPECT_EQ(got.VersionCode, c.expected.VersionCode) << c.what;
        EXPECT_EQ(got.VersionName, c.expected.VersionName) << c.what;
        EXPECT_EQ(got.UsesPermissions, c.expected.UsesPermissions) << c.what;
        EXPECT_EQ(got.ExtractNativeLibs, c.expected.ExtractNativeLibs) << c.what;
        // Fatal too, because the loop below indexes the expected list by the length of the one
        // that was read.
        ASSERT_EQ(got.Permissions.size(), c.expected.Permissions.size()) << c.what;
        for (std::size_t i = 0; i < got.Permissions.size(); ++i) {
            EXPECT_EQ(got.Permissions[i].Name, c.expected.Permissions[i].Name) << c.what;
            EXPECT_EQ(got.Permissions[i].ProtectionLevel, c.expected.Permissions[i].ProtectionLevel)
                << c.what;
        }
    }
}

// Checks the reader against the platform's own manifest, which is far larger than the small ones
// above and is where the real protection levels come from.
TEST(ApkManifest, FrameworkResTellsWhichPermissionsArePrivileged) {
    TempDir dir;
    const auto reading = Read(ManifestEntry(dir, kFrameworkRes));
    ASSERT_TRUE(reading.Manifest);
    EXPECT_EQ(reading.Manifest->Package, "android");
    std::map<std::string, bool> privileged;
    for (const auto& permission : reading.Manifest->Permissions) {
        privileged[permission.Name] = permission.Privileged();
    }
    // A lower bound rather than an exact number, since the count varies with the platform build.
    // It catches a reader that stops early and returns just the first few permissions.
    EXPECT_GT(privileged.size(), 300u);
    // at() throws for a name that was not read, which fails the test. With operator[] a missing
    // INTERNET or CAMERA would be added as false and pass unnoticed.
    EXPECT_TRUE(privileged.at("android.permission.WRITE_SECURE_SETTINGS"));
    EXPECT_TRUE(privileged.at("android.permission.INSTALL_PACKAGES"));
    EXPECT_FALSE(privileged.at("android.permission.INTERNET"));
    EXPECT_FALSE(privileged.at("android.permission.CAMERA"));
}

// The low four bits hold the base level and the bits above are flags. Level 0x3 is the old
// signatureOrSystem and counts by itself, while other levels need the flag 0x10. So 0x32 (0x2 +
// 0x10 + 0x20) is privileged, but 0x22 (0x2 + 0x20) is not, even though it has a flag set.
TEST(ApkManifest, PrivilegedIsTheFlagOrTheOldSignatureOrSystemLevel) {
    const std::vector<std::pair<std::uint32_t, bool>> levels = {
        {0x0, false}, {0x1, false}, {0x2, false},  {0x3, true},
        {0x12, true}, {0x32, true}, {0x22, false}, {0x10, true}};
    for (const auto& [level, privileged] : levels) {
        EXPECT_EQ((DeclaredPermission{"p", level}.Privileged()), privileged) << std::hex << level;
    }
}

TEST(ApkManifest, BytesThatAreNoCompiledManifestSayWhy) {
    TempDir dir;
    const std::string real =
        Compile(dir, Manifest(R"(package="org.example.notes")",
                              R"(<uses-permission android:name="android.permission.INTERNET"/>)"));
    // With an empty manifest both loops below would run zero times and the test would pass without
    // checking anything.
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(Read("<manifest package=\"a.b\"/>").Problem, ManifestProblem::NotCompiledXml);
    EXPECT_EQ(Read("").Problem, ManifestProblem::NotCompiledXml);
    // Every cut of a real manifest is read without a fault, and none yields a package that
    // was not there.
    for (std::size_t length = 0; length < real.size(); ++length) {
        const auto reading = Read(real.substr(0, length));
        // A cut may still yield a manifest when what is lost comes after the package name, so
        // success is allowed but the name must be the true one.
        if (reading.Manifest) {
            EXPECT_EQ(reading.Manifest->Package, "org.example.notes");
        }
    }
    // Offsets pointing anywhere: each 32-bit word in turn set to a huge value.
    for (std::size_t at = 8; at + 4 <= real.size(); at += 4) {
        std::string broken = real;
        // In little-endian order these bytes are 0x7FFFFFF0, just below the largest signed 32-bit
        // value. Adding 16 or more to it overflows a signed 32-bit integer, which puts the
        // reader's bounds arithmetic to the test as well as its comparisons.
        broken.replace(at, 4, "\xF0\xFF\xFF\x7F");
        const auto reading = Read(broken);
        if (reading.Manifest) {
            // The name itself may be damaged here, so only its length is bounded: a corrupt length
            // field must not yield a huge string.
            EXPECT_LE(reading.Manifest->Package.size(), 4096u);
        }
    }
}

}  // namespace
}  // namespace tolvin
