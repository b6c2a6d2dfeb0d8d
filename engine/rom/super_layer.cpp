/*
 * Presents a plain super image as a layer whose logical partitions can be taken out as files,
 * changed, and packed in again. TakeOut must come first: it reads the metadata that WriteBack
 * reuses and extracts each wanted partition into the work folder. The caller then changes those
 * files in place, and WriteBack repacks them and replaces the super image at its own path. The
 * list of extracted images is shared with the destructor, which removes them. Each step's outcome
 * goes through the context's Tell, whose answer decides whether work goes on.
 */
#include <algorithm>
#include <limits>
#include <utility>

#include "engine/image/lp_format.h"
#include "engine/image/lp_metadata.h"
#include "engine/image/partition_bound.h"
#include "engine/image/super_image.h"
#include "engine/os/file_ops.h"
#include "engine/rom/image_layers.h"

namespace tolvin::block {

namespace {

// What the partition may grow to: its group's maximum less the group's other partitions, and
// the device's usable room less every other partition, whichever is less. Partitions that grow
// together are held to their sum again when the super image is written.
std::uint64_t RoomFor(const LpMetadata& metadata, const LpPartition& target) {
    std::uint64_t othersInGroup = 0;
    std::uint64_t others = 0;
    for (const auto& partition : metadata.Partitions) {
        // Each limit assumes that the other partitions keep their present size. In a group of at
        // most 900 MiB with partitions of 400 and 300 MiB, the first may grow to 600 and the
        // second to 500, which together would be 1100, so the limits alone do not prove that both
        // fit.
        if (partition.Name == target.Name) continue;
        others += partition.Bytes();
        if (partition.Group == target.Group) othersInGroup += partition.Bytes();
    }
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
    if (target.Group < metadata.Groups.size() && metadata.Groups[target.Group].MaximumSize > 0) {
        const std::uint64_t maximum = metadata.Groups[target.Group].MaximumSize;
        room = maximum > othersInGroup ? maximum - othersInGroup : 0;
    }
    if (!metadata.BlockDevices.empty()) {
        const LpBlockDevice& device = metadata.BlockDevices.front();
        const std::uint64_t first = device.FirstLogicalSector * lp::kSectorBytes;
        const std::uint64_t usable = device.Size > first ? device.Size - first : 0;
        room = std::min(room, usable > others ? usable - others : 0);
    }
    // The cap also serves as the limit when neither a group nor a block device sets one.
    return std::min(room / kBlockSize * kBlockSize, kMaxImageBytes);
}

// Called only for results that are not Ok, since a good one would fall through to FileSystemError.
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

// A/B devices name their logical partitions by slot; the first slot is what a package flashes.
const LpPartition* FindPartition(const LpMetadata& metadata, const std::string& name) {
    const LpPartition* partition = metadata.Find(name);
    return partition != nullptr ? partition : metadata.Find(name + "_a");
}

class SuperWrapping final : public ImageLayer {
public:
    SuperWrapping(const LayerContext& context, std::string path)
        : context_(context), path_(std::move(path)) {}
    // The extracted images go with the layer, so the paths TakeOut returned are good only while it
    // lives.
    ~SuperWrapping() override {
        for (const auto& held : held_) RemoveFile(held.Path);
    }

    std::vector<HeldImage> TakeOut(const std::vector<std::string>& partitions) override {
        const LpReadResult read = ReadLpMetadata(path_);
        if (!read.Ok()) {
            context_.Tell({BlockStep::OpenFileSystem, BlockFailure::FileSystemError, "super",
                           read.Detail});
            return {};
        }
        metadata_ = read.Metadata;
        for (std::size_t i = 0; i < partitions.size(); ++i) {
            const LpPartition* partition = FindPartition(metadata_, partitions[i]);
            if (partition == nullptr) {
                // The first holds the applications; the others are only there on some devices.
                if (i > 0) continue;
                context_.Tell({BlockStep::TakeOutPartition, BlockFailure::NotFound, partitions[i],
                               {}});
                return {};
            }
            const std::string image = context_.WorkFolder + partition->Name + ".img";
            // Listed before the extraction so that the destructor also removes a file left by a
            // failed one. The format stays Unknown until there is a file to look at.
            held_.push_back({partition->Name, image, ImageFormat::Unknown,
                             RoomFor(metadata_, *partition)});
            const SuperResult taken =
                ExtractLogicalPartition(path_, metadata_, partition->Name, image, context_.Stop);
            if (!context_.Tell({BlockStep::TakeOutPartition,
                                taken.Ok() ? BlockFailure::None : FailureOf(taken),
                                partition->Name, taken.Reason})) {
                return {};
            }
            held_.back().Format = DetectImageFileFormat(image);
        }
        return held_;
    }

    bool WriteBack(const std::vector<HeldImage>& changed) override {
        SuperRepackRequest repack;
        repack.Source = path_;
        repack.Metadata = metadata_;
        std::string names;
        for (const auto& held : changed) {
            // The key is the name from the metadata, such as "system_a" when "system" was asked
            // for, because TakeOut stored it that way.
            repack.Replacements[held.Partition] = held.Path;
            names += (names.empty() ? "" : ", ") + held.Partition;
        }
        // The repack still reads from path_, so the new image is written under another name beside
        // it and takes its place only when complete.
        repack.Output = TemporaryNameBeside(path_);
        repack.Stop = context_.Stop;
        const SuperRepackResult written = RepackSuper(repack);
        StepOutcome step{BlockStep::WriteSuper,
                         written.Ok() ? BlockFailure::None : FailureOf(written), names,
                         written.Reason};
        // A failed rename turns the good repack into an Io failure and drops the new image. The
        // step is told only after this, so one outcome covers both.
        if (step.Ok() && !RenameReplacing(repack.Output, path_)) {
            step.Failure = BlockFailure::Io;
            RemoveFile(repack.Output);
        }
        return context_.Tell(step);
    }

    std::vector<std::string> Files() const override { return {path_}; }

private:
    const LayerContext context_;
    const std::string path_;
    // Empty until TakeOut has read it; WriteBack hands it on unchanged, with the partitions' old
    // sizes.
    LpMetadata metadata_;
    std::vector<HeldImage> held_;
};

}  // namespace

std::unique_ptr<ImageLayer> SuperLayer(const LayerContext& context, std::string path) {
    return std::make_unique<SuperWrapping>(context, std::move(path));
}

}  // namespace tolvin::block
