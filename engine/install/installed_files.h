#pragma once

#include <map>
#include <string>

#include "engine/image/ext4_tree.h"

namespace tolvin::install {

// One path an install left on the device: what it is and what it holds, as an image's tree
// gives it, and for a file the package put there, the entry it came from (its bytes are
// then known by the entry's size and CRC-32 as the archive lists them).
struct InstalledFile {
    block::TreeNode Node;
    std::string Entry;
};

// Every path an install left, by its path on the device ("/system/app/Foo/Foo.apk").
using InstalledFiles = std::map<std::string, InstalledFile>;

// Whether path is folder itself or lies below it.
inline bool IsAtOrBelow(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder || (path.size() > folder.size() &&
                              path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

}  // namespace tolvin::install
