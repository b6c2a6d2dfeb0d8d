/*
 * Changes the file system of one logical partition inside a plain super image and writes the
 * result as a new super image. ChangeSuperSystem reads the metadata, takes the partition out into
 * the work folder, bounds its growth, changes it and repacks; the first step that fails ends the
 * run. Outcomes gather in the caller's list of steps, which ModifyFileSystem is handed as well.
 * TakeOutSuperSystem does only the taking out, records no steps and leaves the extracted file to
 * its caller.
 */
#include "engine/rom/super_change.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "engine/image/lp_metadata.h"
#include "engine/image/super_image.h"
#include "engine/os/file_ops.h"

namespace tolvin::block {

namespace {

constexpr std::uint64_t kSectorBytes = 512;

// What the partition may grow to: its group's maximum less the group's other partitions, and
// the device's usable room less every other partition, whichever is less.
std::uint64_t RoomFor(const LpMetadata& metadata, const LpPartition& target) {
    std::uint64_t othersInGroup = 0;
    std::uint64_t others = 0;
    for (const auto& partition : metadata.Partitions) {
        // The target's own size is not counted, so the result is its whole permitted size and not
        // its growth. With a group maximum of 1000 MiB, 300 MiB of others in the group, 1200 MiB
        // usable and 600 MiB of others in total, that is the lesser of 700 and 600 MiB.
        if (partition.Name == target.Name) continue;
        others += partition.Bytes();
        if (partition.Group == target.Group) othersInGroup += partition.Bytes();
    }
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
    // A maximum of 0 sets no limit, and neither does a group index outside the table.
    if (target.Group < metadata.Groups.size() && metadata.Groups[target.Group].MaximumSize > 0) {
        const std::uint64_t maximum = metadata.Groups[target.Group].MaximumSize;
        room = maximum > othersInGroup ? maximum - othersInGroup : 0;
    }
    if (!metadata.BlockDevices.empty()) {
        const LpBlockDevice& device = metadata.BlockDevices.front();
        const std::uint64_t first = device.FirstLogicalSector * kSectorBytes;
        const std::uint64_t usable = device.Size > first ? device.Size - first : 0;
        room = std::min(room, usable > others ? usable - others : 0);
    }
    // Rounds down to whole 4096-byte blocks: 10000 becomes 8192.
    return room / 4096 * 4096;
}

// Meant for a result that is not Ok: a good one would come out as FileSystemError, so callers ask
// Ok() first. A refusal for want of room is looked at before the status.
BlockFailure FailureOf(const SuperResult& result) {
    switch (result.Refusal) {
        case SuperRefusal::GroupFull:
        case SuperRefusal::DeviceFull:
        case SuperRefusal::MetadataFull:
            return BlockFailure::NoRoom;
        default:
            return result.Status == ImageStatus::Stopped ? BlockFailure::Stopped
                                                         : BlockFailure::FileSystemError;
    }
}

const LpPartition* SystemPartition(const LpMetadata& metadata) {
    const LpPartition* partition = metadata.Find("system");
    return partition != nullptr ? partition : metadata.Find("system_a");
}

}  // namespace

std::string TakeOutSuperSystem(const std::string& super, const std::string& folder,
                               StopSignal* stop) {
    const LpReadResult read = ReadLpMetadata(super);
    const LpPartition* partition = read.Ok() ? SystemPartition(read.Metadata) : nullptr;
    if (partition == nullptr) return {};
    const std::string image =
        (folder.empty() || folder.back() == '/' ? folder : folder + "/") + partition->Name + ".img";
    return ExtractLogicalPartition(super, read.Metadata, partition->Name, image, stop).Ok()
               ? image
               : std::string();
}

bool ChangeSuperSystem(const SuperChangeRequest& request, std::vector<StepOutcome>& steps) {
    // Returns whether the step went well, so a failure can be recorded and returned as false in
    // one statement.
    auto record = [&steps, &request](StepOutcome step) {
        steps.push_back(std::move(step));
        if (request.OnStep) request.OnStep(steps.back());
        return steps.back().Ok();
    };
    const LpReadResult read = ReadLpMetadata(request.Super);
    if (!read.Ok()) {
        return record({BlockStep::OpenFileSystem, BlockFailure::FileSystemError, "super",
                       read.Detail});
    }
    const LpPartition* partition = SystemPartition(read.Metadata);
    if (partition == nullptr) {
        return record({BlockStep::TakeOutPartition, BlockFailure::NotFound, "system", {}});
    }
    const std::string name = partition->Name;
    const std::string image = request.WorkFolder + name + ".img";
    // Declared before the extraction so that a partly written image is removed too, whichever
    // return is taken. On success RepackSuper has finished with the file by then.
    struct Cleanup {
        std::string Path;
        ~Cleanup() { ::unlink(Path.c_str()); }
    } cleanup{image};
    const SuperResult taken =
        ExtractLogicalPartition(request.Super, read.Metadata, name, image, request.Stop);
    if (!record({BlockStep::TakeOutPartition, taken.Ok() ? BlockFailure::None : FailureOf(taken),
                 name, taken.Reason})) {
        return false;
    }
    const ImageFormat format = DetectImageFileFormat(image);
    if (format != ImageFormat::Ext4 && format != ImageFormat::Erofs) {
        return record({BlockStep::OpenFileSystem, BlockFailure::NotExt4, name, {}});
    }
    if (request.BeforeChange) request.BeforeChange(name, image);
    Ext4Changes changes = request.Changes;
    changes.MaxImageBytes = std::min(RoomFor(read.Metadata, *partition), kMaxImageBytes);
    // It is given steps and OnStep itself, so its failure is not recorded a second time here.
    if (!ModifyFileSystem(image, format, changes, request.WorkFolder, request.Stop, steps,
                          request.OnStep)) {
        return false;
    }
    SuperRepackRequest repack;
    repack.Source = request.Super;
    // The metadata goes in as it was read, still with the partition's old size; only the file
    // named in Replacements carries the new length.
    repack.Metadata = read.Metadata;
    repack.Replacements = {{name, image}};
    repack.Output = request.Output;
    repack.Stop = request.Stop;
    const SuperRepackResult written = RepackSuper(repack);
    StepOutcome step{BlockStep::WriteSuper, written.Ok() ? BlockFailure::None : FailureOf(written),
                     name, written.Reason};
    return record(step);
}

}  // namespace tolvin::block
