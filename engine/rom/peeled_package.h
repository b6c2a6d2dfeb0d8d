#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/rom/block_package.h"
#include "engine/rom/image_layers.h"

namespace tolvin::block {

// A block-based package's partitions taken out of every layer around them, the same for the
// job and the scan: the package's own files first, then a transfer list, a payload, a sparse
// image or a super image, as the package and then each file's first bytes say. What is left
// are file systems; the job changes them where they lie and writes the layers back, innermost
// first, into files the new package takes. Everything lives in the scratch folder.
class PeeledPackage {
public:
    struct Request {
        const Workspace& Space;
        const OpenedRom& Rom;
        Target Where;
        const ScratchFolder& Scratch;
        JobEventSink& Sink;
        StopSignal* Stop = nullptr;
        StepHandler OnStep{};
        bool ReportExtract = false;  // whether taking the files out of the package is a line
        // The partitions wanted of a super image, a payload or a package of transfer lists,
        // the system's first.
        std::vector<std::string> Partitions{"system"};
        // For a transfer list: where it is written back, and what the job does meanwhile.
        TransferListSource List{};
    };

    // False when a file or a layer could not be taken out (told, but for a stop).
    bool Peel(const Request& request);

    // The file systems left, the one with the applications first.
    std::vector<HeldImage>& FileSystems() { return fileSystems_; }
    // How the package carries its image (Unknown for a transfer list); what a line calls it,
    // a super image by what it is even when it is carried sparse.
    ImageFormat Outer() const { return outer_; }
    ImageFormat Told() const { return hasSuper_ ? ImageFormat::Super : outer_; }
    // Whether the job changes what the package gave: a file system it changes, from a
    // transfer list, a super image, or the system partition's own image, plain or sparse. A
    // payload is only read: its signature is checked by the device's recovery.
    bool Rebuildable() const { return rebuildable_; }

    // Every layer made anew from the changed file systems, innermost first.
    bool WriteBack();
    // The files the new package takes, in Folder() under their entries' names.
    const std::string& Folder() const { return folder_; }
    std::vector<std::string> Names() const;

private:
    // The package's own files taken out into in, then its outermost layers peeled: each puts
    // what they hold into held. False when one failed (told).
    bool TakeOutTransferLists(const Request& request, const std::string& in,
                              std::vector<HeldImage>& held);
    bool TakeOutPayload(const Request& request, const std::string& in,
                        std::vector<HeldImage>& held);
    bool TakeOutImage(const Request& request, const std::string& in, std::vector<HeldImage>& held);
    bool Extract(const Request& request, const std::string& in,
                 const std::vector<std::string>& names) const;

    std::vector<std::unique_ptr<ImageLayer>> layers_;  // outermost first
    std::size_t outermost_ = 0;  // how many layers lie side by side in the package itself
    std::vector<std::vector<HeldImage>> taken_;        // what each layer gave
    std::vector<HeldImage> fileSystems_;
    LayerContext context_;
    ImageFormat outer_ = ImageFormat::Unknown;
    bool hasSuper_ = false;
    bool rebuildable_ = false;
    std::string folder_;
    std::vector<std::string> entries_;  // the package's files, when no layer writes its own
};

}  // namespace tolvin::block
