#pragma once

#include <string>
#include <vector>

namespace tolvin {

// The choices a worker reads. The owner fills it before it starts the worker and leaves it
// alone while the worker runs; workers get their own copy, so a window that goes away
// cannot pull it from under them.
struct JobInputs {
    std::vector<std::string> PackagePaths;
    std::vector<std::string> RomPaths;
    std::vector<std::string> RemovalEntries;  // archive entries, "system/app/" + file name
    bool RemovalWanted = false;
};

}  // namespace tolvin
