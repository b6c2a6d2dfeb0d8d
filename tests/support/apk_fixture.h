#pragma once

#include <map>
#include <string>

namespace tolvin::testing {

// Debian's build of the platform's framework-res.apk, which aapt compiles manifests against.
inline constexpr const char* kPlatformFrameworkRes =
    "/usr/share/android-framework-res/framework-res.apk";

// A manifest's text: <manifest> with attributes (package="...", versions) around children.
std::string ManifestText(const std::string& attributes, const std::string& children = "");

// An application package as a real build makes one: the manifest text compiled by Android's
// aapt, then entries (archive path -> content) added with the real 7za, stored uncompressed
// when stored. Returns the path.
std::string MakeApk(const std::string& apkPath, const std::string& manifestText,
                    const std::map<std::string, std::string>& entries = {}, bool stored = false);

// A framework-res.apk for a test ROM: package "android" declaring each permission with its
// protectionLevel ("signature|privileged", "normal").
std::string MakeFrameworkRes(const std::string& apkPath,
                             const std::map<std::string, std::string>& permissions);

}  // namespace tolvin::testing
