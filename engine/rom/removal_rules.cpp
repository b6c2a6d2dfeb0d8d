/*
 * Decides whether a removal entry may be carried out and which package names it stands for.
 * PlanRemoval tries the entry as a file first, then as one application's folder, and refuses the
 * rest with a reason. RemovesPath later applies the resulting target to single paths.
 */
#include "engine/rom/removal_rules.h"

#include <algorithm>

#include "engine/os/path_rules.h"

namespace tolvin {

namespace {

std::string_view LastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view ParentOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// A folder of its own for one application: it sits in an application folder ("app",
// "priv-app") and holds an application package directly.
bool IsApplicationFolder(std::string_view folder, const RomContents& rom) {
    const std::string_view parent = LastComponent(ParentOf(folder));
    if (parent != "app" && parent != "priv-app") return false;
    const std::string prefix = std::string(folder) + "/";
    // The listing is sorted by path, so everything below the folder is one run starting at
    // lower_bound. The slash in the prefix keeps system/app/Maps2 out when the folder is
    // system/app/Maps.
    for (auto at = rom.Files().lower_bound(prefix);
         at != rom.Files().end() && at->first.compare(0, prefix.size(), prefix) == 0; ++at) {
        const std::string_view rest = std::string_view(at->first).substr(prefix.size());
        // Only a package lying directly in the folder counts, not one in a folder below it.
        if (rest.find('/') == std::string_view::npos && LowerAscii(ExtensionOf(rest)) == ".apk") {
            return true;
        }
    }
    return false;
}

}  // namespace

RemovalRefusal PlanRemoval(std::string_view entry, const RomContents& rom, RemovalTarget& target) {
    // Filled in first, so a refused entry leaves a target with its text but no names to remove.
    target = RemovalTarget{std::string(entry), {}, false};
    // Must come before the next test, as all_of is true for an empty text.
    if (entry.empty()) return RemovalRefusal::EmptyName;
    if (std::all_of(entry.begin(), entry.end(), [](char c) { return c == '/' || c == '.'; }))
        return RemovalRefusal::WholePackage;
    if (rom.HasFile(entry)) {
        target.Names.emplace_back(entry);
        const std::string companion = CompanionEntry(entry);
        // The comparison keeps an entry that is its own companion from being listed twice.
        if (companion != entry && rom.HasFile(companion)) target.Names.push_back(companion);
        return RemovalRefusal::None;
    }
    std::string_view folder = entry;
    // Something is left after this, since an entry of slashes and dots alone was refused above.
    if (folder.back() == '/') folder.remove_suffix(1);
    if (!rom.HasFolder(folder)) return RemovalRefusal::NotInRom;
    if (!IsApplicationFolder(folder, rom)) return RemovalRefusal::AboveApplications;
    target.Names.emplace_back(folder);
    target.IsFolder = true;
    return RemovalRefusal::None;
}

bool RemovesPath(const RemovalTarget& target, std::string_view path) {
    for (const auto& name : target.Names) {
        if (path == name) return true;
        // The length test makes reading the character after the name valid, and the slash ends the
        // match at a whole folder name: system/app/Maps takes system/app/Maps/Maps.apk but not
        // system/app/Maps2/a.apk.
        if (target.IsFolder && path.size() > name.size() &&
            path.compare(0, name.size(), name) == 0 && path[name.size()] == '/')
            return true;
    }
    return false;
}

}  // namespace tolvin
