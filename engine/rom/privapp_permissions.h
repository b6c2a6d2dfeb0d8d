#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/apk_manifest.h"

namespace tolvin {

// Android 8.0 and later refuse to boot when an application in priv-app asks for a privileged
// permission that no privapp-permissions file grants it; Tolvin writes that file beside the
// application's partition's others.

// The first release whose package manager enforces the files (Android 8.0).
inline constexpr int kPrivappPermissionsSdk = 26;

// The privileged permissions, as framework declares them, that app asks for, in app's order.
std::vector<std::string> PrivilegedRequests(const ApkManifest& app, const ApkManifest& framework);

// Whether a package name is one Android accepts (dot-separated parts of letters, digits and
// "_", each starting with a letter, at least two parts): only such a name becomes part of a
// file name.
bool IsPackageName(std::string_view package);

// etc/permissions/privapp-permissions-<package>.xml, relative to the partition's root; nothing
// for a name that is no package name.
std::optional<std::string> PrivappPermissionsFile(std::string_view package);

// The file's content, in the form the package manager reads.
std::string PrivappPermissionsXml(std::string_view package,
                                  const std::vector<std::string>& permissions);

}  // namespace tolvin
