#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/image/image_status.h"
#include "engine/image/lp_metadata.h"
#include "engine/os/progress.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

// Why work on a super image was refused before or instead of writing it.
enum class SuperRefusal {
    None,
    UnknownPartition,  // a name the metadata does not hold
    OtherDevice,       // data on a block device other than the super image itself
    GroupFull,         // the new sizes pass a group's maximum size
    DeviceFull,        // the partitions no longer fit the device, however they are laid out
    MetadataFull,      // the new metadata does not fit the geometry's maximum size
    NotReadBack,       // the image written does not read back as it was meant
};

struct SuperResult {
    ImageStatus Status = ImageStatus::Ok;
    SuperRefusal Refusal = SuperRefusal::None;
    std::string Reason;  // what went wrong, for the log
    bool Ok() const { return Status == ImageStatus::Ok; }
};

// Writes the bytes of one logical partition of a plain (not Android-sparse) super image, its
// extents in order, into outPath: created afresh, holes where the partition reads as zeros.
// Whatever fails, no file is left behind.
SuperResult ExtractLogicalPartition(const std::string& superPath, const LpMetadata& metadata,
                                    const std::string& partitionName, const std::string& outPath,
                                    StopSignal* stop, const PercentHandler& onPercent = {});

// A super image written again with some partitions' bytes replaced.
struct SuperRepackRequest {
    std::string Source;  // the plain super image Metadata was read from
    LpMetadata Metadata;
    // partition name -> plain image file; the partition's new size is the file's, rounded
    // up to the logical block size.
    std::map<std::string, std::string> Replacements;
    std::string Output;
    StopSignal* Stop = nullptr;
    PercentHandler OnPercent{};
};

struct SuperRepackResult : SuperResult {
    LpMetadata Metadata;                            // what the new image says, when it was written
    std::map<std::string, std::uint64_t> NewSizes;  // every replaced partition's bytes
};

// Writes Output as a plain super image of the source's size: the same geometry, block device,
// groups and partition attributes; the replaced partitions hold their files' bytes (zeros
// after them), every other partition its old bytes. A partition that grows is extended where
// it lies, else moved where it fits whole, else all partitions are laid out again one after
// the other at the device's alignment (moving the others); a group or the device that cannot
// hold the new sizes is refused before anything is written. Geometry goes out twice and the
// metadata into every primary and backup slot; unused space and zeros stay holes. The image
// is read back before it is called done; whatever fails, no output is left behind.
SuperRepackResult RepackSuper(const SuperRepackRequest& request);

}  // namespace tolvin::block
