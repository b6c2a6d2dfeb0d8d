/*
 * Works out which privileged permissions an application asks for, and builds the path and the XML
 * text of the file that grants them. PrivilegedRequests gives the list that PrivappPermissionsXml
 * can write out, while IsPackageName guards the name before it enters a path. Nothing here touches
 * the disk or keeps state.
 */
#include "engine/rom/privapp_permissions.h"

#include <set>

namespace tolvin {

namespace {

// Plain ASCII ranges, so the locale has no say and bytes of accented letters are refused.
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Names come from a stranger's APK: nothing in them may end an attribute or start a tag.
std::string EscapedAttribute(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            // Each character is looked at once, so the "&" of an entity just written is not
            // escaped again.
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            // An XML parser turns a raw line break in an attribute into a space; the character
            // reference keeps it.
            case '\n':
                escaped += "&#10;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::vector<std::string> PrivilegedRequests(const ApkManifest& app, const ApkManifest& framework) {
    std::set<std::string> privileged;
    for (const auto& permission : framework.Permissions) {
        if (permission.Privileged()) privileged.insert(permission.Name);
    }
    std::vector<std::string> requests;
    // Walking the application's list keeps its order, and a name it lists twice comes out twice.
    for (const auto& name : app.UsesPermissions) {
        if (privileged.count(name)) requests.push_back(name);
    }
    return requests;
}

bool IsPackageName(std::string_view package) {
    int parts = 0;
    bool partStart = true;
    for (const char c : package) {
        if (c == '.') {
            // A dot where a part should start means an empty part, as in "a..b" or ".a".
            if (partStart) return false;
            partStart = true;
            continue;
        }
        if (partStart) {
            if (!IsLetter(c)) return false;
            ++parts;
            partStart = false;
        } else if (!IsLetter(c) && !IsDigit(c) && c != '_') {
            return false;
        }
    }
    // partStart is still true for an empty name or one ending in a dot. "com.example" has two
    // parts and passes; "android" has one and fails.
    return !partStart && parts >= 2 && package.size() <= 200;
}

std::optional<std::string> PrivappPermissionsFile(std::string_view package) {
    if (!IsPackageName(package)) return std::nullopt;
    return "etc/permissions/privapp-permissions-" + std::string(package) + ".xml";
}

std::string PrivappPermissionsXml(std::string_view package,
                                  const std::vector<std::string>& permissions) {
    // The package name is escaped but not checked here; PrivappPermissionsFile is what refuses a
    // bad one.
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<permissions>\n";
    xml += "    <privapp-permissions package=\"" + EscapedAttribute(package) + "\">\n";
    for (const auto& permission : permissions) {
        xml += "        <permission name=\"" + EscapedAttribute(permission) + "\"/>\n";
    }
    xml += "    </privapp-permissions>\n</permissions>\n";
    return xml;
}

}  // namespace tolvin
