#include <utility>

#include "engine/image/partition_bound.h"
#include "engine/image/payload.h"
#include "engine/os/file_ops.h"
#include "engine/rom/image_layers.h"

namespace tolvin::block {

namespace {

// Payloads name their partitions without the slot's suffix; a few name the slot.
constexpr const char* kSystemNames[] = {"system", "system_a"};

class PayloadWrapping final : public ImageLayer {
public:
    PayloadWrapping(const LayerContext& context, std::string path)
        : context_(context), path_(std::move(path)) {}
    ~PayloadWrapping() override {
        if (!image_.empty()) RemoveFile(image_);
    }

    std::vector<HeldImage> TakeOut(const std::vector<std::string>& /*partitions*/) override {
        const HeldImage held = Extract();
        // The payload may be as large as the partitions together; the image is all that is
        // needed.
        RemoveFile(path_);
        if (held.Path.empty()) return {};
        return {held};
    }

    bool WriteBack(const std::vector<HeldImage>& changed) override {
        const std::string partition = changed.empty() ? kSystemNames[0] : changed.front().Partition;
        return context_.Tell({BlockStep::WriteBack, BlockFailure::BadPayload, partition,
                              "its signature is checked by the device's recovery"});
    }

    std::vector<std::string> Files() const override { return {}; }

private:
    HeldImage Extract() {
        auto refuse = [this](PayloadStatus status, const std::string& partition,
                             std::string detail) {
            context_.Tell({BlockStep::Unpack, FailureFor(status), partition, std::move(detail)});
            return HeldImage{};
        };
        const PayloadReading reading = ReadPayload(path_);
        if (reading.Status != PayloadStatus::Ok) {
            return refuse(reading.Status, kSystemNames[0], reading.Detail);
        }
        const PayloadPartition* partition = nullptr;
        for (const char* name : kSystemNames) {
            if (!partition) partition = FindPayloadPartition(reading.Manifest, name);
        }
        if (partition == nullptr) {
            return refuse(PayloadStatus::NoPartition, kSystemNames[0],
                          "it holds no system partition");
        }
        const std::string image = context_.WorkFolder + partition->Name + ".img";
        const PayloadResult result =
            ExtractPayloadPartition(path_, reading.Manifest, *partition, image,
                                    BoundFor(std::nullopt, context_.WorkFolder), context_.Stop);
        if (result.Status != PayloadStatus::Ok) {
            return refuse(result.Status, partition->Name, result.Detail);
        }
        image_ = image;
        return {partition->Name, image, DetectImageFileFormat(image), std::nullopt};
    }

    const LayerContext context_;
    const std::string path_;
    std::string image_;
};

}  // namespace

std::unique_ptr<ImageLayer> PayloadLayer(const LayerContext& context, std::string path) {
    return std::make_unique<PayloadWrapping>(context, std::move(path));
}

}  // namespace tolvin::block
