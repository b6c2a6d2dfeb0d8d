#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolvin::testing {

// One path of a tree to make an EROFS image from. Folders on the way are made 0755, owned by
// root and labelled system_file, unless listed themselves.
struct TreeEntry {
    enum class Kind { File, Folder, Link, HardLink } Type = Kind::File;
    std::string Content;  // a file's bytes; a link's target; a hard link's first name ("/bin/sh")
    std::uint32_t Mode = 0644;
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
    std::string Label = "u:object_r:system_file:s0";  // "" for none
    std::uint64_t Capabilities = 0;                     // permitted set; 0 for none
    std::int64_t Mtime = 1230768000;
};

// The security.capability value (revision 2) that grants permitted.
std::string CapabilityValue(std::uint64_t permitted);

// Writes the tree under root with owners, modes, labels, capabilities and times as given.
// Needs root, as a device's files do.
void WriteTree(const std::string& root, const std::map<std::string, TreeEntry>& entries);

// WriteTree, then mkfs.erofs with options over it (SOURCE_DATE_EPOCH fixed, so two runs agree).
void MakeErofsImage(const std::string& treeRoot, const std::map<std::string, TreeEntry>& entries,
                    const std::string& image, const std::vector<std::string>& options = {});

// A small system-as-root tree with what a device's system partition has: labelled
// applications, a file with capabilities and another owner, a link, a hard link, file contexts.
std::map<std::string, TreeEntry> SystemTree();

}  // namespace tolvin::testing
