#include "engine/rom/peeled_package.h"

#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/rom/job_events.h"

namespace tolvin::block {

namespace {

bool Wraps(ImageFormat format) {
    return format == ImageFormat::Sparse || format == ImageFormat::Super;
}

}  // namespace

bool PeeledPackage::Peel(const Request& request) {
    context_ = {request.Scratch.Path(), request.Stop, request.OnStep};
    const std::string in = request.Scratch.Path() + "in/";
    if (!MakeFolder(in)) {
        request.Sink.Report({JobEventKind::WorkFolderNotMade, in});
        return false;
    }
    const RomDetection& detection = request.Rom.Detection();
    auto extract = [&](const std::vector<std::string>& names) {
        return Extract(request.Space, request.Rom.Path(), in, names, request.Sink, request.Stop,
                       request.ReportExtract);
    };
    std::vector<HeldImage> held;
    if (request.Where.TransferList) {
        if (!extract(PartitionEntries(detection))) return false;
        TransferListSource list = request.List;
        list.InputFolder = in;
        folder_ = list.OutputFolder;
        layers_.push_back(TransferListLayer(context_, std::move(list)));
    } else if (detection.Layout == RomLayout::Payload) {
        if (!extract({detection.Payload})) return false;
        layers_.push_back(PayloadLayer(context_, in + detection.Payload));
    } else if (request.Where.Image != nullptr) {
        const PartitionFiles& files = *request.Where.Image;
        if (!extract({files.Image})) return false;
        folder_ = in;
        entries_ = {files.Image};
        held = {{files.Name, in + files.Image, DetectImageFileFormat(in + files.Image), {}}};
        outer_ = held.front().Format;
    } else {
        return false;
    }
    if (!layers_.empty()) {
        held = layers_.back()->TakeOut(request.Partitions);
        taken_.push_back(held);
        if (held.empty()) return false;
        // A payload is told by the image it gives.
        if (!request.Where.TransferList) outer_ = held.front().Format;
    }
    // A sparse image may hold a super image; anything wrapped twice the same way is left as it
    // is, so that a crafted package cannot nest layers without end.
    bool sparseSeen = false;
    while (held.size() == 1 && Wraps(held.front().Format)) {
        const bool sparse = held.front().Format == ImageFormat::Sparse;
        if (sparse ? sparseSeen : hasSuper_) break;
        (sparse ? sparseSeen : hasSuper_) = true;
        layers_.push_back(sparse ? SparseLayer(context_, held.front().Path, held.front().Partition)
                                 : SuperLayer(context_, held.front().Path));
        held = layers_.back()->TakeOut(request.Partitions);
        taken_.push_back(held);
        if (held.empty()) return false;
    }
    fileSystems_ = std::move(held);
    rebuildable_ = detection.Layout != RomLayout::Payload &&
                   ChangeableFormat(fileSystems_.front().Format) &&
                   (request.Where.TransferList || hasSuper_ ||
                    request.Where.Image == SystemFiles(detection));
    return true;
}

bool PeeledPackage::WriteBack() {
    for (std::size_t i = layers_.size(); i-- > 0;) {
        if (!layers_[i]->WriteBack(taken_[i])) return false;
    }
    return true;
}

std::vector<std::string> PeeledPackage::Names() const {
    if (!entries_.empty() || layers_.empty()) return entries_;
    std::vector<std::string> names;
    for (const auto& path : layers_.front()->Files()) names.push_back(FileNamePart(path));
    return names;
}

}  // namespace tolvin::block
