#include "engine/rom/output_names.h"

#include <set>

#include "engine/os/path_rules.h"

namespace tolvin {

std::string NumberedName(const std::string& name, int number) {
    const std::string extension = ExtensionOf(name);
    // A name that is only an extension (".zip") is all stem.
    const std::size_t stemLength =
        extension.size() < name.size() ? name.size() - extension.size() : name.size();
    const std::string suffix = " (" + std::to_string(number) + ")" + name.substr(stemLength);
    // A long name gives up the end of its stem, never the number or the extension.
    const std::size_t room = kFileNameMax > suffix.size() ? kFileNameMax - suffix.size() : 0;
    return FitFileName(name.substr(0, stemLength), room) + suffix;
}

std::vector<std::string> OutputNamesFor(const std::vector<std::string>& romPaths,
                                        const std::set<std::string>& unavailable) {
    std::set<std::string> ownNames;
    for (const auto& path : romPaths) ownNames.insert(FileNamePart(path));
    std::set<std::string> taken = unavailable;
    std::vector<std::string> names;
    names.reserve(romPaths.size());
    for (const auto& path : romPaths) {
        std::string name = FileNamePart(path);
        for (int number = 2; taken.count(name) != 0; ++number) {
            std::string candidate = NumberedName(FileNamePart(path), number);
            if (ownNames.count(candidate) == 0) name = std::move(candidate);
        }
        taken.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace tolvin
