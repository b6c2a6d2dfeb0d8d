#pragma once

#include <string>
#include <vector>

namespace tolvin {

// The choices a worker reads. The owner fills it before it starts the worker and leaves it
// alone while the worker runs; workers get their own copy, so a window that goes away
// cannot pull it from under them.
struct JobInputs {
    std::vector<std::string> PackagePaths;
    // Those of PackagePaths that go to priv-app instead of app (privileged applications).
    std::vector<std::string> PrivilegedPackagePaths;
    std::vector<std::string> RomPaths;
    // Archive entries ("system/app/" + file name) or, for block-based packages, application
    // paths on the device as their scan reports them ("/system/app/Browser").
    std::vector<std::string> RemovalEntries;
    bool RemovalWanted = false;
};

}  // namespace tolvin
