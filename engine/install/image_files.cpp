/*
 * Makes the path-keyed file records of an install from two sources: a package entry's listing, and
 * the tree read from a partition image. FilesOfImage gives the image's paths as the phone sees
 * them, and AddImageFiles merges them beneath files already recorded.
 */
#include "engine/install/image_files.h"

#include <charconv>

namespace tolvin::install {

InstalledFile FileOfEntry(const ArchiveEntry& entry) {
    InstalledFile file;
    file.Node.Kind = block::TreeNodeKind::File;
    file.Node.Size = entry.Size.value_or(0);
    std::uint32_t crc = 0;
    // The CRC is hexadecimal text without a 0x prefix; when no digits can be read, crc stays 0.
    std::from_chars(entry.Crc.data(), entry.Crc.data() + entry.Crc.size(), crc, 16);
    file.Node.Crc32 = crc;
    file.Node.Mode = 0644;
    file.Entry = entry.Path;
    return file;
}

std::string WholePartitionPath(const std::string& partition) {
    return "/dev/block/by-name/" + partition;
}

InstalledFiles FilesOfImage(const std::string& partition, const block::ImageTree& tree) {
    std::string prefix = "/" + partition;
    // System-as-root by the same marks the image's own reader goes by.
    if (partition == "system") {
        for (const char* marker : {"/system/app", "/system/priv-app", "/system/build.prop",
                                   "/system/etc"}) {
            if (tree.Nodes.count(marker) != 0) prefix.clear();
        }
    }
    InstalledFiles files;
    for (const auto& [path, node] : tree.Nodes) {
        // The image's root takes the bare prefix, so vendor's "/" becomes "/vendor", not
        // "/vendor/", while its "/etc/x" becomes "/vendor/etc/x".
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
