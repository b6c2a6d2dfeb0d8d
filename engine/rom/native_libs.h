#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/archive/listing_parser.h"
#include "engine/os/workspace.h"

namespace tolvin {

class StopSignal;

// The native libraries an application package carries, lib/<abi>/<name>.so, by ABI. A system
// application does not get its libraries unpacked at install time the way a downloaded one
// does, so a pre-installed package needs them beside it on the ROM.

struct PackagedLibrary {
    std::string Entry;  // lib/<abi>/<name>.so inside the package
    std::string Name;   // <name>.so
    std::uint64_t Size = 0;
    bool Stored = false;  // kept uncompressed, so the loader can map it from the package
};

using LibrariesByAbi = std::map<std::string, std::vector<PackagedLibrary>>;

// The libraries in a package's listing, as the package manager itself would take them: files
// directly in lib/<abi>/ whose names start with "lib", end with ".so" and hold only letters,
// digits and "._+-". Anything else (links, deeper paths, odd names) is left alone.
LibrariesByAbi FindPackagedLibraries(const std::vector<ArchiveEntry>& packageEntries);

// Takes one ABI's libraries out of application packages, each package and ABI once per job,
// into fresh folders below a work folder of the job's own.
class LibraryExtractor {
public:
    // workFolder: ends with "/", made when needed.
    LibraryExtractor(const Workspace& workspace, std::string workFolder);

    // The folder holding the libraries of abi from package, each a regular file of its listed
    // size; nothing when the archiver failed (exitCode: its code, -1 when it did not start,
    // 0 when it said it succeeded but a file is wrong) or a stop came.
    std::optional<std::string> Extract(const std::string& package,
                                       const std::vector<PackagedLibrary>& libraries,
                                       const std::string& abi, long& exitCode,
                                       StopSignal* stop = nullptr);

private:
    const Workspace& workspace_;
    std::string workFolder_;
    std::map<std::pair<std::string, std::string>, std::string> extracted_;
    std::map<std::pair<std::string, std::string>, long> failed_;
    int extractions_ = 0;
};

}  // namespace tolvin
