// Which removals would take out an application a ROM cannot boot or call without.
#include "engine/rom/protected_apps.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvin {
namespace {

struct ProtectedCase {
    std::string entry;
    std::string application;  // "" when the entry is free to go
};

TEST(ProtectedApps, AnEntryIsProtectedByItsApplicationInEveryForm) {
    const std::vector<ProtectedCase> cases = {
        {"system/app/SystemUI.apk", "SystemUI"},
        {"system/priv-app/SystemUI/SystemUI.apk", "SystemUI"},
        {"system/priv-app/SystemUI", "SystemUI"},
        {"system/priv-app/SystemUI/oat/arm64/SystemUI.odex", "SystemUI"},
        {"system/app/Settings.odex", "Settings"},
        {"system/app/settings.APK", "Settings"},
        {"system/framework/framework-res.apk", "framework-res"},
        {"system/priv-app/TeleService", "TeleService"},
        {"system/priv-app/Launcher3QuickStep/Launcher3QuickStep.apk", "Launcher3QuickStep"},
        {"/system/priv-app/Trebuchet/", "Trebuchet"},
        {"app/Phone", "Phone"},  // as a system image names it
        {"system/app/Browser.apk", ""},
        {"system/app/SettingsHelper.apk", ""},
        {"system/app/MySystemUI/MySystemUI.apk", ""},
        {"system/media/Phone/ring.ogg", ""},
        {"system/app/Shell", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProtectedApplicationOf(c.entry), c.application) << c.entry;
        EXPECT_EQ(IsProtectedApplication(c.entry), !c.application.empty()) << c.entry;
    }
}

TEST(ProtectedApps, TheCompiledInListHoldsTheApplicationsNamedForIt) {
    const auto& names = ProtectedApplicationNames();
    for (const char* name : {"SystemUI", "framework-res", "Settings", "Phone", "TeleService",
                             "SettingsProvider", "PackageInstaller", "Launcher2", "Launcher3",
                             "Launcher3QuickStep", "Trebuchet", "QuickStep", "Telecom"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    // Only names: the comments of the data file stay out.
    for (const auto& name : names) {
        EXPECT_EQ(name.find_first_of("# /"), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace tolvin
