/*
 * Checks how an app gets its privileged permissions file: the requests in its manifest are matched
 * with the permissions that the framework's manifest declares, the package name gives the file's
 * path, and name and permissions together become the XML text. Each step is tested apart from the
 * others, on values built in the test itself, so no package is opened.
 */
#include "engine/rom/privapp_permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

// A request passes when its framework level has bit 0x10 (0x12, 0x32) or is the older
// signatureOrSystem level 0x3. Level 0x2 alone does not pass, nor does a name the framework does
// not declare, such as org.example.UNKNOWN.
TEST(PrivappPermissions, GrantsOnlyWhatTheFrameworkDeclaresPrivileged) {
    ApkManifest framework;
    framework.Permissions = {{"android.permission.INTERNET", 0x0},
                             {"android.permission.WRITE_SECURE_SETTINGS", 0x32},
                             {"android.permission.INSTALL_PACKAGES", 0x12},
                             {"android.permission.OLD_STYLE", 0x3},
                             {"android.permission.SIGNATURE_ONLY", 0x2}};
    ApkManifest app;
    app.UsesPermissions = {
        "android.permission.INSTALL_PACKAGES", "android.permission.INTERNET",
        "android.permission.SIGNATURE_ONLY",   "org.example.UNKNOWN",
        "android.permission.OLD_STYLE",        "android.permission.WRITE_SECURE_SETTINGS"};
    EXPECT_EQ(PrivilegedRequests(app, framework),
              (std::vector<std::string>{"android.permission.INSTALL_PACKAGES",
                                        "android.permission.OLD_STYLE",
                                        "android.permission.WRITE_SECURE_SETTINGS"}));
}

// The name becomes part of a path, so it must have two or more parts joined by single dots, each
// starting with a letter, and hold no slash or line break. For other names there is no file path
// at all.
TEST(PrivappPermissions, FileNamedOnlyForRealPackageNames) {
    const std::vector<std::pair<std::string, bool>> names = {{"org.example.notes", true},
                                                             {"com.a_b.C9", true},
                                                             {"a.b", true},
                                                             {"notes", false},
                                                             {"a..b", false},
                                                             {".a.b", false},
                                                             {"a.b.", false},
                                                             {"a.9b", false},
                                                             {"../../etc.passwd", false},
                                                             {"a.b/c", false},
                                                             {"a.b\nc", false},
                                                             {"", false}};
    for (const auto& [name, valid] : names) {
        EXPECT_EQ(IsPackageName(name), valid) << name;
        EXPECT_EQ(PrivappPermissionsFile(name).has_value(), valid) << name;
    }
    EXPECT_EQ(PrivappPermissionsFile("org.example.notes"),
              "etc/permissions/privapp-permissions-org.example.notes.xml");
}

// Unescaped, the second name's quote would close the attribute and let the rest start a new
// element; escaped, it stays one value.
TEST(PrivappPermissions, WrittenAsThePackageManagerReadsIt) {
    EXPECT_EQ(PrivappPermissionsXml("org.example.notes",
                                    {"android.permission.INSTALL_PACKAGES", "a\"><x y=\"&"}),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<permissions>\n"
              "    <privapp-permissions package=\"org.example.notes\">\n"
              "        <permission name=\"android.permission.INSTALL_PACKAGES\"/>\n"
              "        <permission name=\"a&quot;&gt;&lt;x y=&quot;&amp;\"/>\n"
              "    </privapp-permissions>\n"
              "</permissions>\n");
}

}  // namespace
}  // namespace tolvin
