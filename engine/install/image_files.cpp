#include "engine/install/image_files.h"

namespace tolvin::install {

InstalledFiles FilesOfImage(const std::string& partition, const block::ImageTree& tree) {
    std::string prefix = "/" + partition;
    if (partition == "system" &&
        (tree.Nodes.count("/system/app") != 0 || tree.Nodes.count("/system/build.prop") != 0)) {
        prefix.clear();
    }
    InstalledFiles files;
    for (const auto& [path, node] : tree.Nodes) {
        std::string onPhone = path == "/" ? (prefix.empty() ? "/" : prefix) : prefix + path;
        files.emplace(std::move(onPhone), InstalledFile{node, {}});
    }
    return files;
}

void AddImageFiles(InstalledFiles& files, InstalledFiles imageFiles) {
    // insert keeps what is there already: the script's own files.
    files.insert(std::make_move_iterator(imageFiles.begin()),
                 std::make_move_iterator(imageFiles.end()));
}

}  // namespace tolvin::install
