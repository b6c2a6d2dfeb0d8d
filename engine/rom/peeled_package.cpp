/*
 * Peel takes the package's own files into the scratch folder, turns them into layers with one of
 * the three TakeOut functions, then unwraps sparse and super images until file systems are left.
 * layers_ and taken_ grow in step, so that WriteBack can hand each layer the very images it gave.
 * Peel has to succeed before the file systems, Names or WriteBack mean anything. None of the lists
 * is cleared between calls, so each package needs an object of its own.
 */
#include "engine/rom/peeled_package.h"

#include <algorithm>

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
    // The context is set before a layer is made, since each layer is built from it.
    context_ = {request.Scratch.Path(), request.Stop, request.OnStep};
    // "in/" is joined on with no separator, so the scratch path has to end in a slash.
    const std::string in = request.Scratch.Path() + "in/";
    if (!MakeFolder(in)) {
        request.Sink.Report({JobEventKind::WorkFolderNotMade, in});
        return false;
    }
    const RomLayout layout = request.Rom.Detection().Layout;
    std::vector<HeldImage> held;
    // A transfer list in the target wins over the layout; the payload is tried only without one.
    const bool taken = request.Where.TransferList ? TakeOutTransferLists(request, in, held)
                       : layout == RomLayout::Payload ? TakeOutPayload(request, in, held)
                                                      : TakeOutImage(request, in, held);
    if (!taken) return false;
    // A sparse image may hold a super image; anything wrapped twice the same way is left as it
    // is, so that a crafted package cannot nest layers without end.
    bool sparseSeen = false;
    // Each kind is unwrapped at most once here, so the loop makes two passes at the most. A sparse
    // image holding a super image takes both passes; a super image that gives two partitions ends
    // the loop by its count.
    while (held.size() == 1 && Wraps(held.front().Format)) {
        const bool sparse = held.front().Format == ImageFormat::Sparse;
        if (sparse ? sparseSeen : hasSuper_) break;
        (sparse ? sparseSeen : hasSuper_) = true;
        layers_.push_back(sparse ? SparseLayer(context_, held.front().Path, held.front().Partition)
                                 : SuperLayer(context_, held.front().Path));
        held = layers_.back()->TakeOut(request.Partitions);
        // Recorded before the check for emptiness, so that taken_ keeps one item for each layer.
        taken_.push_back(held);
        if (held.empty()) return false;
    }
    fileSystems_ = std::move(held);
    const RomDetection& detection = request.Rom.Detection();
    // front() is there to read: each way of taking out leaves at least one image, and the loop
    // returns when a layer gives none. The image test compares pointers, so it holds only for the
    // detection's own system entry.
    rebuildable_ = detection.Layout != RomLayout::Payload &&
                   ChangeableFormat(fileSystems_.front().Format) &&
                   (request.Where.TransferList || hasSuper_ ||
                    request.Where.Image == SystemFiles(detection));
    return true;
}

bool PeeledPackage::Extract(const Request& request, const std::string& in,
                            const std::vector<std::string>& names) const {
    return block::Extract(request.Space, request.Rom.Path(), in, names, request.Sink, request.Stop,
                          request.ReportExtract);
}

bool PeeledPackage::TakeOutTransferLists(const Request& request, const std::string& in,
                                         std::vector<HeldImage>& held) {
    // A transfer list for each partition wanted that the package carries one for, side by
    // side: each is unpacked, changed and written back on its own.
    const RomDetection& detection = request.Rom.Detection();
    std::vector<std::string> names = PartitionEntries(detection);
    std::vector<std::string> partitions;
    for (const auto& wanted : request.Partitions) {
        for (const auto& files : detection.Partitions) {
            // The result follows the order of the wanted partitions, not that of the package.
            if (files.Name != wanted || files.TransferList.empty()) continue;
            partitions.push_back(wanted);
            if (wanted == "system") continue;  // its files are named already
            for (const auto* name : {&files.TransferList, &files.NewData, &files.PatchData}) {
                if (!name->empty()) names.push_back(*name);
            }
        }
    }
    // The system has to come first, because held is filled in this order and Peel judges the first
    // file system's format.
    if (partitions.empty() || partitions.front() != "system") return false;
    if (!Extract(request, in, names)) return false;
    folder_ = request.List.OutputFolder;
    // Each partition gets an equal whole-number stretch of the progress: three get 33 each, as 0
    // to 33, 33 to 66 and 66 to 99. The check above keeps the divisor from being zero.
    const int share = 100 / static_cast<int>(partitions.size());
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        TransferListSource list = request.List;
        list.InputFolder = in;
        list.Partition = partitions[i];
        const int from = static_cast<int>(i) * share;
        list.OnPercent = Stretch(request.List.OnPercent, from, from + share);
        layers_.push_back(TransferListLayer(context_, std::move(list)));
    }
    // Set before Peel adds inner layers, so that Names can tell the two kinds apart.
    outermost_ = layers_.size();
    for (const auto& layer : layers_) {
        std::vector<HeldImage> taken = layer->TakeOut({});
        taken_.push_back(taken);
        if (taken.empty()) return false;
        held.insert(held.end(), taken.begin(), taken.end());
    }
    return true;
}

bool PeeledPackage::TakeOutPayload(const Request& request, const std::string& in,
                                   std::vector<HeldImage>& held) {
    const std::string& payload = request.Rom.Detection().Payload;
    if (!Extract(request, in, {payload})) return false;
    layers_.push_back(PayloadLayer(context_, in + payload));
    outermost_ = 1;
    held = layers_.back()->TakeOut(request.Partitions);
    taken_.push_back(held);
    if (held.empty()) return false;
    // A payload is told by the image it gives.
    outer_ = held.front().Format;
    return true;
}

bool PeeledPackage::TakeOutImage(const Request& request, const std::string& in,
                                 std::vector<HeldImage>& held) {
    if (request.Where.Image == nullptr) return false;
    const PartitionFiles& files = *request.Where.Image;
    if (!Extract(request, in, {files.Image})) return false;
    // A plain image has no outermost layer to write it, so the extracted file itself is what the
    // new package takes, from the folder it was extracted to.
    folder_ = in;
    entries_ = {files.Image};
    held = {{files.Name, in + files.Image, DetectImageFileFormat(in + files.Image), {}}};
    outer_ = held.front().Format;
    return true;
}

bool PeeledPackage::WriteBack() {
    // Inner layers go first because an outer one packs what they write. With two layers i is 1,
    // then 0. With none, nothing is written and the image changed in place stands as it is.
    for (std::size_t i = layers_.size(); i-- > 0;) {
        if (!layers_[i]->WriteBack(taken_[i])) return false;
    }
    return true;
}

std::vector<std::string> PeeledPackage::Names() const {
    // Filled only for an image lying in the package as a file; otherwise the names come from the
    // outermost layers, as inner ones write into those and not into the package.
    if (!entries_.empty()) return entries_;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < outermost_ && i < layers_.size(); ++i) {
        for (const auto& path : layers_[i]->Files()) {
            const std::string name = FileNamePart(path);
            // Transfer lists side by side each write the one op list.
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    }
    return names;
}

}  // namespace tolvin::block
