#include <utility>

#include "engine/image/partition_bound.h"
#include "engine/image/sparse_image.h"
#include "engine/os/file_ops.h"
#include "engine/rom/image_layers.h"

namespace tolvin::block {

namespace {

class SparseWrapping final : public ImageLayer {
public:
    SparseWrapping(const LayerContext& context, std::string path, std::string name)
        : context_(context),
          path_(std::move(path)),
          name_(std::move(name)),
          expanded_(context_.WorkFolder + name_ + ".expanded.img") {}
    ~SparseWrapping() override { RemoveFile(expanded_); }

    std::vector<HeldImage> TakeOut(const std::vector<std::string>& /*partitions*/) override {
        // The package names no size for a partition image: the cap and the disk bound it.
        const ImageStatus status = ExpandSparseImage(
            path_, expanded_, context_.Stop, BoundFor(std::nullopt, context_.WorkFolder),
            &dontCare_);
        // Written anew from the expanded image, the sparse one only takes room meanwhile.
        RemoveFile(path_);
        if (!context_.Tell({BlockStep::Unpack, FailureFor(status), name_, {}})) return {};
        return {{name_, expanded_, DetectImageFileFormat(expanded_), std::nullopt}};
    }

    bool WriteBack(const std::vector<HeldImage>& changed) override {
        if (changed.size() != 1 || changed.front().Path != expanded_) return false;
        ImageStatus status =
            WriteSparseImage(expanded_, path_, context_.Stop, DontCareLeft(changed.front()));
        if (status == ImageStatus::Ok) {
            status = CheckSparseImage(path_, expanded_, expanded_ + ".check", context_.Stop);
        }
        return context_.Tell({BlockStep::WriteSparse, FailureFor(status), name_, {}});
    }

    std::vector<std::string> Files() const override { return {path_}; }

private:
    // Of the blocks the source left as don't-care, those the changed image does not use: only
    // these may be don't-care again. Nothing when that is not known.
    RangeSet DontCareLeft(const HeldImage& changed) const {
        if (dontCare_.Empty()) return {};
        const auto used = UsedBlocks(changed.Path, changed.Format);
        return used ? dontCare_.Subtract(*used) : RangeSet();
    }

    const LayerContext context_;
    const std::string path_;
    const std::string name_;
    const std::string expanded_;
    RangeSet dontCare_;
};

}  // namespace

std::unique_ptr<ImageLayer> SparseLayer(const LayerContext& context, std::string path,
                                        std::string name) {
    return std::make_unique<SparseWrapping>(context, std::move(path), std::move(name));
}

}  // namespace tolvin::block
