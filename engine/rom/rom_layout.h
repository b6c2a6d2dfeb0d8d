#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::block {

// How a ROM package carries its system partition.
enum class RomLayout {
    Unknown,
    FileBased,       // a system/ folder of files, as the zip engine handles it
    TransferList,    // <partition>.transfer.list + <partition>.new.dat[.br]
    Payload,         // an A/B payload.bin + payload_properties.txt
    PartitionImage,  // <partition>.img lying in the zip; its format decides the rest
};

// What a partition image holds, told by its magic numbers.
enum class ImageFormat {
    Unknown,
    Sparse,  // Android sparse image, 0xED26FF3A at offset 0
    Ext4,    // 0xEF53 at offset 1080
    Erofs,   // 0xE0F5E1E2 at offset 1024
    Super,   // logical partitions: the LP geometry magic at offset 4096
};

// The bytes of an image's start that DetectImageFormat needs.
inline constexpr size_t kImageHeaderBytes = 4096 + 8;

ImageFormat DetectImageFormat(std::string_view header);
// Reads the header of a file and tells its format; Unknown when unreadable.
ImageFormat DetectImageFileFormat(const std::string& path);

// The package's files for one partition, as paths inside the zip.
struct PartitionFiles {
    std::string Name;          // "system", "vendor", ...
    std::string TransferList;  // empty unless RomLayout::TransferList
    std::string NewData;       // .new.dat or .new.dat.br
    std::string PatchData;     // .patch.dat, empty when absent
    std::string Image;         // RomLayout::PartitionImage
};

struct RomDetection {
    RomLayout Layout = RomLayout::Unknown;
    std::vector<PartitionFiles> Partitions;  // system first when present
    bool DynamicPartitions = false;          // dynamic_partitions_op_list is present
    std::string OpList;                      // its path in the zip
    std::string Payload;                     // payload.bin
    std::string PayloadProperties;
    // The transfer list versions are read from the lists themselves later.
};

// From the zip's entry paths alone ('/' or '\' separators; case as stored).
RomDetection DetectRomLayout(const std::vector<std::string>& entries);

// Why Tolvin cannot change a package's applications.
enum class BlockLimit {
    None,
    PayloadUpdate,       // A/B payloads are signed deltas of whole partitions
    SuperImage,          // logical partitions packed in a super image
    SparseImage,         // a sparse image would have to be expanded first
    UnknownFormat,
    IncrementalUpdate,  // the transfer list patches an existing partition
};

struct Abilities {
    bool ListApps = false;
    bool AddApps = false;
    bool RemoveApps = false;
    BlockLimit Limit = BlockLimit::None;
};

// What can be done with a package: the layout and, for images and transfer lists, the format
// of the system partition's content (Unknown when not yet looked at).
Abilities AbilitiesFor(RomLayout layout, ImageFormat systemFormat, bool incremental = false);

}  // namespace tolvin::block
