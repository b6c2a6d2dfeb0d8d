#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvin {

// What an application's compiled AndroidManifest.xml says that a ROM builder needs: who it is,
// what it asks for, and whether its native libraries must be taken out of the package.
// The bytes come from a stranger's APK, so the reader checks every offset and bounds what it
// keeps; it never trusts a size or count from the file.

// A <permission> the package declares (framework-res.apk declares the platform's).
struct DeclaredPermission {
    std::string Name;
    std::uint32_t ProtectionLevel = 0;
    // Whether only privileged (priv-app) applications are granted it: the "privileged" flag,
    // or the old "signatureOrSystem" level that means the same.
    bool Privileged() const;
};

struct ApkManifest {
    std::string Package{};
    std::optional<std::int64_t> VersionCode{};
    std::string VersionName{};
    // <uses-permission> and <uses-permission-sdk-23> names, in the file's order, once each.
    std::vector<std::string> UsesPermissions{};
    // android:extractNativeLibs of <application>; unset when absent (Android then extracts).
    std::optional<bool> ExtractNativeLibs{};
    std::vector<DeclaredPermission> Permissions{};
};

enum class ManifestProblem {
    NotCompiledXml,  // no binary XML header: a text manifest, or not a manifest at all
    Damaged,         // a chunk, string or attribute points outside the file
    NoManifest,      // no <manifest> element with a package name
    TooLarge,        // more elements, strings or names than any real manifest has
    NotInPackage,    // the package gave no AndroidManifest.xml to read
};

struct ManifestReading {
    std::optional<ApkManifest> Manifest;
    ManifestProblem Problem = ManifestProblem::Damaged;  // read only when Manifest is unset
};

// Reads Android's compiled XML (string pool, resource map, element chunks).
ManifestReading ReadCompiledManifest(std::span<const std::uint8_t> bytes);

}  // namespace tolvin
