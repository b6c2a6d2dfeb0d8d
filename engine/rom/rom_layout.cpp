/*
 * Tells from a zip's entry names how a ROM package carries its partitions, from an image's first
 * bytes which format it holds, and from both what can be done with its applications.
 * DetectRomLayout works on names alone and opens nothing, while DetectImageFileFormat reads a
 * file's start and leaves the judging to DetectImageFormat. AbilitiesFor then turns the layout and
 * format into allowed actions or one limit. Nothing here keeps state between calls, and doubtful
 * input ends as Unknown instead of an error.
 */
#include "engine/rom/rom_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>

namespace tolvin::block {

namespace {

// Little-endian: the bytes 3A FF 26 ED give 0xED26FF3A. Bytes past the end read as 0, which equals
// none of the magics, so a short header simply fails to match. The cast through unsigned char
// keeps bytes from 0x80 up from being sign-extended over the others.
std::uint32_t Le32(std::string_view bytes, size_t at) {
    if (bytes.size() < at + 4) return 0;
    std::uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return v;
}

std::uint16_t Le16(std::string_view bytes, size_t at) {
    if (bytes.size() < at + 2) return 0;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

constexpr std::uint32_t kSparseMagic = 0xED26FF3A;
constexpr std::uint32_t kLpGeometryMagic = 0x616c4467;  // "gDla"
constexpr std::uint32_t kErofsMagic = 0xE0F5E1E2;
constexpr std::uint16_t kExtMagic = 0xEF53;

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// The first match wins, so a sparse wrapper is named before anything at later offsets is looked
// at. Offset 1080 is the ext superblock's start, 1024, plus 56; ext2 and ext3 carry the same magic
// and count as Ext4 too.
ImageFormat DetectImageFormat(std::string_view header) {
    if (Le32(header, 0) == kSparseMagic) return ImageFormat::Sparse;
    if (Le32(header, 4096) == kLpGeometryMagic) return ImageFormat::Super;
    if (Le32(header, 1024) == kErofsMagic) return ImageFormat::Erofs;
    if (Le16(header, 1080) == kExtMagic) return ImageFormat::Ext4;
    return ImageFormat::Unknown;
}

ImageFormat DetectImageFileFormat(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ImageFormat::Unknown;
    std::string header(kImageHeaderBytes, '\0');
    size_t have = 0;
    while (have < header.size()) {
        const ssize_t n =
            ::pread(fd, header.data() + have, header.size() - have, static_cast<off_t>(have));
        // End of file and a read error both end the loop; the bytes read so far are still judged.
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    // Cuts the zero filling, so the length checks see only bytes that came from the file.
    header.resize(have);
    return DetectImageFormat(header);
}

RomDetection DetectRomLayout(const std::vector<std::string>& entries) {
    RomDetection result;
    std::map<std::string, PartitionFiles> lists;
    std::map<std::string, std::string> images;
    bool systemFolder = false;
    for (std::string entry : entries) {
        // Done on a copy of the entry and before both tests below, so "system\app\a.apk" counts as
        // lying in system/.
        std::replace(entry.begin(), entry.end(), '\\', '/');
        if (entry.rfind("system/", 0) == 0) systemFolder = true;
        // Block-based packages keep their partition files at the top of the zip.
        if (entry.find('/') != std::string::npos) continue;
        if (entry == "payload.bin") result.Payload = entry;
        if (entry == "payload_properties.txt") result.PayloadProperties = entry;
        if (entry == "dynamic_partitions_op_list") {
            result.DynamicPartitions = true;
            result.OpList = entry;
        }
        for (std::string_view suffix :
             {".transfer.list", ".new.dat.br", ".new.dat", ".patch.dat", ".img"}) {
            // An entry that is nothing but a suffix, such as ".img", would give a partition
            // without a name.
            if (!EndsWith(entry, suffix) || entry.size() == suffix.size()) continue;
            const std::string name = entry.substr(0, entry.size() - suffix.size());
            if (suffix == ".img") {
                images[name] = entry;
                break;
            }
            // The files of one partition may come in any order; each adds its part to the same
            // record. When both forms of the new data are present, the .br one wins whichever
            // comes first.
            PartitionFiles& files = lists[name];
            files.Name = name;
            if (suffix == ".transfer.list")
                files.TransferList = entry;
            else if (suffix == ".patch.dat")
                files.PatchData = entry;
            else if (files.NewData.empty() || suffix == ".new.dat.br")
                files.NewData = entry;
            break;
        }
    }
    auto systemFirst = [](const PartitionFiles& a, const PartitionFiles& b) {
        if ((a.Name == "system") != (b.Name == "system")) return a.Name == "system";
        return a.Name < b.Name;
    };
    // A payload needs both files and outranks every other layout; Partitions then stays empty.
    if (!result.Payload.empty() && !result.PayloadProperties.empty()) {
        result.Layout = RomLayout::Payload;
        return result;
    }
    for (auto& [name, files] : lists) {
        // A partition counts only with both its list and its data; a lone .patch.dat or .new.dat
        // is dropped.
        if (!files.TransferList.empty() && !files.NewData.empty()) {
            result.Partitions.push_back(files);
        }
    }
    // Only images of partitions that hold applications count: nearly every package carries
    // a boot.img, file-based ones included.
    for (auto it = images.begin(); it != images.end();) {
        const bool holdsApps = it->first == "system" || it->first == "super" ||
                               it->first == "vendor" || it->first == "product" ||
                               it->first == "system_ext" || it->first == "odm";
        it = holdsApps ? std::next(it) : images.erase(it);
    }
    // The order decides mixed packages: transfer lists beat a system/ folder, which beats images.
    // With none of them the layout stays Unknown.
    if (!result.Partitions.empty()) {
        result.Layout = RomLayout::TransferList;
    } else if (systemFolder) {
        result.Layout = RomLayout::FileBased;
    } else if (!images.empty()) {
        result.Layout = RomLayout::PartitionImage;
        for (auto& [name, path] : images) {
            PartitionFiles files;
            files.Name = name;
            files.Image = path;
            result.Partitions.push_back(files);
        }
    }
    // For example odm, system, vendor becomes system, odm, vendor.
    std::sort(result.Partitions.begin(), result.Partitions.end(), systemFirst);
    return result;
}

// All abilities start out false, so a branch that only sets Limit allows nothing.
Abilities AbilitiesFor(RomLayout layout, ImageFormat systemFormat, bool incremental) {
    Abilities a;
    auto all = [&] { a.ListApps = a.AddApps = a.RemoveApps = true; };
    switch (layout) {
        case RomLayout::FileBased:
            all();
            return a;
        case RomLayout::Payload:
            a.Limit = BlockLimit::PayloadUpdate;
            return a;
        case RomLayout::Unknown:
            a.Limit = BlockLimit::UnknownFormat;
            return a;
        case RomLayout::TransferList:
        case RomLayout::PartitionImage:
            break;
    }
    // Reached only for transfer lists and partition images, and it outranks whatever the format
    // would allow.
    if (incremental) {
        a.Limit = BlockLimit::IncrementalUpdate;
        return a;
    }
    switch (systemFormat) {
        // A transfer list's content is seen only once unpacked; until then it counts as
        // ext4, by far the most common. An image that was looked at and is none of these is
        // of no use.
        case ImageFormat::Unknown:
            if (layout == RomLayout::TransferList) {
                all();
            } else {
                a.Limit = BlockLimit::UnknownFormat;
            }
            break;
        case ImageFormat::Ext4:
        case ImageFormat::Erofs:
            all();
            break;
        case ImageFormat::Sparse:
            a.Limit = BlockLimit::SparseImage;
            break;
        case ImageFormat::Super:
            a.Limit = BlockLimit::SuperImage;
            break;
    }
    return a;
}

}  // namespace tolvin::block
