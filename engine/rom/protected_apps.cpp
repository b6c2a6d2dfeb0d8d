/*
 * Finds out whether an archive path or removal entry belongs to an application on the compiled-in
 * protected list. The entry is normalized and split at its slashes, then names in application
 * folders are compared, and last the package file's own name. The list is read once and shared by
 * all later calls.
 */
#include "engine/rom/protected_apps.h"

#include "config/protected_apps.h"
#include "engine/os/path_rules.h"
#include "engine/rom/debloat_list.h"

namespace tolvin {

namespace {

// A file name without the extension an application's files carry.
std::string_view Stem(std::string_view name) {
    for (std::string_view extension : {".apk", ".odex"}) {
        // The strict comparison leaves a name that is nothing but ".apk" whole, so a stem is not
        // cut down to nothing.
        if (name.size() > extension.size() &&
            LowerAscii(name.substr(name.size() - extension.size())) == extension) {
            return name.substr(0, name.size() - extension.size());
        }
    }
    return name;
}

// The parts are views into path, so the text behind it must outlive them. Empty parts from leading
// or doubled slashes are dropped.
std::vector<std::string_view> Parts(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
    return parts;
}

std::string MatchingName(std::string_view candidate) {
    const std::string lower = LowerAscii(candidate);
    for (const auto& name : ProtectedApplicationNames()) {
        // Gives the name as the list spells it, not as the candidate does.
        if (LowerAscii(name) == lower) return name;
    }
    return {};
}

}  // namespace

const std::vector<std::string>& ProtectedApplicationNames() {
    // Built on the first call; the language makes that safe when several threads arrive at once.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (auto& line : ReadListLines(build_info::kProtectedAppsText)) {
            list.push_back(std::move(line.Text));
        }
        return list;
    }();
    return names;
}

std::string ProtectedApplicationOf(std::string_view entry) {
    // However the entry came in, it is judged as the rebuild will read it.
    const std::string normal = NormalizedEntry(entry);
    const auto parts = Parts(normal);
    // Starts at 1 because each part is judged by the folder before it. For
    // system/priv-app/SystemUI/oat/x.odex the match is tried on SystemUI, so anything deeper
    // counts as that application's too.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i - 1] == "app" || parts[i - 1] == "priv-app") {
            if (auto name = MatchingName(Stem(parts[i])); !name.empty()) return name;
        }
    }
    // Outside application folders only a package file counts, such as
    // system/framework/framework-res.apk.
    if (!parts.empty() && LowerAscii(ExtensionOf(parts.back())) == ".apk") {
        return MatchingName(Stem(parts.back()));
    }
    return {};
}

}  // namespace tolvin
