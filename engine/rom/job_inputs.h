#pragma once

#include <cstdint>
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

    // A removal list (engine/rom/debloat_list.h) applied to every ROM: each ROM loses the listed
    // applications it has. Applies whenever it is not empty.
    std::vector<std::string> RemovalList{};
    // Puts the native libraries of each added application where the ROM's Android loads them,
    // for the ABIs its device runs.
    bool ExtractLibraries = true;
    // Checks each new package as recovery will read it and reports one line per ROM.
    bool CheckOutput = false;
    // The system partition's size on the device in bytes, when the user knows it better than a
    // block-based package tells: how far its image may grow for what is added. 0: from the ROM.
    std::uint64_t SystemPartitionBytes = 0;
    // How many ROMs are worked on at once; 0: as many as the machine has cores.
    int ParallelRoms = 0;
    // Installs each new package and its source in an emulated recovery, compares what they
    // leave, fails a ROM whose package would not install as the job meant it to, and writes
    // NewRom/<name>.report.txt beside each output.
    bool VerifyInstall = true;
    // ... and <name>.report.json beside it, for other programs to read.
    bool ReportJson = false;
};

// Whether a job removes applications from a ROM: entries chosen, or a removal list.
inline bool RemovesApplications(const JobInputs& inputs) {
    return !inputs.RemovalEntries.empty() || !inputs.RemovalList.empty();
}

// Whether a job has anything to do to a ROM: packages to add or applications to remove.
// Without either, the window ends the job's step at once and the command line refuses it.
inline bool HasWorkForRoms(const JobInputs& inputs) {
    return !inputs.PackagePaths.empty() || RemovesApplications(inputs);
}

}  // namespace tolvin
