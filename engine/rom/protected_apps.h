#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// The applications a ROM cannot boot, be used or make calls without (resources/
// protected_apps.txt, compiled in), in the order the file gives them.
const std::vector<std::string>& ProtectedApplicationNames();

// The protected application an archive entry or a removal-list entry belongs to, or "" when
// it belongs to none. An entry belongs to an application by the package file it names
// (system/framework/framework-res.apk), or by lying in or being the application's place in a
// folder named app or priv-app (system/priv-app/SystemUI, system/priv-app/SystemUI/oat/...,
// system/app/Phone.odex). Letter case does not count.
std::string ProtectedApplicationOf(std::string_view entry);

// True when removing entry would take a protected application out of a ROM.
inline bool IsProtectedApplication(std::string_view entry) {
    return !ProtectedApplicationOf(entry).empty();
}

}  // namespace tolvin
