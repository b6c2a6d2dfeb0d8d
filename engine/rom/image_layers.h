#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/image/block_image.h"
#include "engine/image/range_set.h"
#include "engine/os/progress.h"
#include "engine/rom/block_rebuild.h"

namespace tolvin {
class StopSignal;
}

// What a package wraps its partitions' file systems in: a transfer list, an Android sparse
// image, a super image, a payload. Each kind is a layer that takes out what it holds and,
// once that has been changed where it lies, makes itself anew in its own place; layers stack
// (a sparse image around a super image around ext4), so the job and the scan peel them the
// same way whatever the package is, and a new kind is one new layer.
namespace tolvin::block {

// A file system a layer holds, taken out into the work folder as a plain image.
struct HeldImage {
    std::string Partition;  // as the layer names it: "system", "system_a", "product", "super"
    std::string Path;
    ImageFormat Format = ImageFormat::Unknown;  // of the plain image
    // How large the layer lets the image become, in bytes; nullopt: the layer does not say
    // (the partition's size does).
    std::optional<std::uint64_t> MaxBytes;
};

class ImageLayer {
public:
    ImageLayer() = default;
    virtual ~ImageLayer() = default;
    ImageLayer(const ImageLayer&) = delete;
    ImageLayer& operator=(const ImageLayer&) = delete;

    // What the layer holds, taken out. partitions names the ones wanted of a layer that holds
    // several (a super image, a payload), in the order they are to come, the first of which
    // must be there; others hold one and ignore it.
    // Empty when it failed, told as a step.
    virtual std::vector<HeldImage> TakeOut(const std::vector<std::string>& partitions) = 0;
    // The layer made anew from what TakeOut gave, each changed where it lies (and as long as
    // its MaxBytes lets it be). False when it failed, told as a step.
    virtual bool WriteBack(const std::vector<HeldImage>& changed) = 0;
    // The files the layer is written to, for the layer around it or the package.
    virtual std::vector<std::string> Files() const = 0;
};

// Where every layer tells its steps and takes its room.
struct LayerContext {
    std::string WorkFolder;  // ends with "/"
    StopSignal* Stop = nullptr;
    StepHandler OnStep{};
    // Tells the step; its own Ok(), so that a layer can stop at the first that failed.
    bool Tell(const StepOutcome& step) const {
        if (OnStep) OnStep(step);
        return step.Ok();
    }
};

// A partition carried as a transfer list: its list, new data, patch data and the package's
// op list, taken out into InputFolder.
struct TransferListSource {
    std::string InputFolder;
    std::string OutputFolder;  // receives the new list, data, empty patch data and op list
    std::string Partition = "system";
    // The partition's size on the device as the user knows it, in bytes; 0: as the package
    // tells. A fixed partition takes it when it is larger than the list reaches; a logical
    // one when the op list gives no size for its group.
    std::uint64_t PartitionBytes = 0;
    PercentHandler OnPercent{};  // unpacking fills 0-40, writing back 50-100
    // Runs once everything is written back, while the changed image still exists, for what
    // must be worked out from it; false fails the write-back.
    std::function<bool(const std::string& partition, const std::string& imagePath,
                       const WriteBackResult& written)>
        AfterWriteBack{};
};

// Unpacked into the work folder; may grow as far as the op list's group or the list's own
// blocks (or the user's size) allow. Written back as a new list and data, with its hash tree,
// an empty patch file where the source had one and the op list resized.
std::unique_ptr<ImageLayer> TransferListLayer(const LayerContext& context,
                                              TransferListSource source);

// An Android sparse image at path, expanded beside it. Written back sparse at path again,
// with the source's don't-care blocks left out where the changed image no longer uses them,
// and checked by expanding it once more. name is what its lines call it.
std::unique_ptr<ImageLayer> SparseLayer(const LayerContext& context, std::string path,
                                        std::string name);

// A plain super image at path. Its partitions are taken out by name ("system" also finds
// "system_a"); each may grow by what its group and the device leave free. Written back
// through RepackSuper over path.
std::unique_ptr<ImageLayer> SuperLayer(const LayerContext& context, std::string path);

// A payload.bin at path, read only: its signature is checked by the device's recovery, so
// writing it back is refused. Its partitions are taken out by name, as a super image's are.
std::unique_ptr<ImageLayer> PayloadLayer(const LayerContext& context, std::string path);

// The blocks of a plain image of format that something in it uses, when that is known: the
// ext4 blocks its bitmap marks, an EROFS image's up to its end, those a super image's geometry,
// metadata and partitions take.
std::optional<RangeSet> UsedBlocks(const std::string& path, ImageFormat format);

// The partitions that hold applications, the system's first: those besides system are
// partitions of their own only in a super image.
inline const std::vector<std::string> kAppPartitions{"system", "product", "system_ext"};

// The partition's name on the device, whatever slot the layer named it by.
std::string DevicePartition(const std::string& partition);

}  // namespace tolvin::block
