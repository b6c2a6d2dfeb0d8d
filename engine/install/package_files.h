#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/listing_parser.h"
#include "engine/os/workspace.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::install {

// A package as an emulated install reads it: its entries as listed, and the content of an
// entry only when the script needs it (a transfer list, a build.prop, the data of a
// partition), taken out with the archiver into a scratch folder of its own.
class PackageFiles {
public:
    PackageFiles(const Workspace& workspace, std::string package, std::vector<ArchiveEntry> entries,
                 std::string scratchFolder, StopSignal* stop);

    const std::string& Package() const { return package_; }
    const std::vector<ArchiveEntry>& Entries() const { return entries_; }
    // The entry of that name that is a file; nothing for a folder or a missing one.
    const ArchiveEntry* FindFile(std::string_view name) const;
    // The content of a file entry when it is at most limit bytes.
    std::optional<std::string> Read(std::string_view name, std::size_t limit);
    // The path of a file holding the entry's content; each entry is taken out once.
    std::optional<std::string> Extract(std::string_view name);
    // Takes the entry out to path, which is then the caller's; false when it cannot.
    bool ExtractAs(std::string_view name, const std::string& path);
    // Gives back the room of everything taken out.
    void RemoveExtracted();

private:
    const Workspace& workspace_;
    std::string package_;
    std::vector<ArchiveEntry> entries_;
    std::map<std::string, std::size_t, std::less<>> fileIndex_;
    std::string scratch_;
    StopSignal* stop_;
    std::map<std::string, std::string, std::less<>> extracted_;
};

}  // namespace tolvin::install
