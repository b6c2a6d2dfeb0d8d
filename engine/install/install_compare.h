#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/install/installed_files.h"

namespace tolvin::block {
class FileContexts;
}

namespace tolvin::install {

// What the job meant to change, so everything else can be held to be as it was.
struct ExpectedChanges {
    std::set<std::string> AddedPaths;      // paths on the device the job put a file at
    std::set<std::string> AddedEntries;    // package entries the job put in (file-based)
    std::set<std::string> RemovedPaths;    // paths gone with everything below them
    std::set<std::string> RemovedEntries;  // package entries the job took out
    // The CRC-32 of the file the job put at a path or entry, where it is known.
    std::map<std::string, std::uint32_t> AddedCrc;
    // The labels added files must carry; nullptr: not checked (the package has none).
    const block::FileContexts* Labels = nullptr;
};

struct Difference {
    enum class Kind {
        Missing,      // a file the job did not touch is gone
        Changed,      // ... or differs: What says how
        Unexpected,   // a path the job did not add is there
        NotRemoved,   // a removed application is still there
        AddedAbsent,  // an added file is not where the job put it
        AddedWrong,   // ... or is not what the job put there, or carries another label
    };
    Kind What = Kind::Changed;
    std::string Path;
    std::string Detail;  // what differs: "bytes", "owner 0:0 -> 1000:1000", ...
};

struct InstallComparison {
    int Added = 0;      // added files found as the job put them
    int Removed = 0;    // removed paths found gone
    int Untouched = 0;  // files and links the same in both installs
    std::vector<Difference> Differences;
    bool Ok() const { return Differences.empty(); }
};

// Compares what the source package's install left with what the rebuilt package's did, path
// by path.
InstallComparison CompareInstalls(const InstalledFiles& source, const InstalledFiles& rebuilt,
                                  const ExpectedChanges& expected);

// How two paths' records differ, in words; "" when they do not.
std::string DescribeChange(const block::TreeNode& before, const block::TreeNode& after);

}  // namespace tolvin::install
