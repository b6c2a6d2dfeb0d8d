/*
 * Treats a payload file as an image layer whose partitions can be taken out but not put back.
 * PayloadLayer hands the path to a PayloadWrapping; its TakeOut unpacks the wanted partitions into
 * the work folder and deletes the payload, so it is good for one call. The images stay on disk
 * until the layer is destroyed and must not be used after that.
 */
#include <utility>

#include "engine/image/partition_bound.h"
#include "engine/image/payload.h"
#include "engine/os/file_ops.h"
#include "engine/rom/image_layers.h"

namespace tolvin::block {

namespace {

class PayloadWrapping final : public ImageLayer {
public:
    PayloadWrapping(const LayerContext& context, std::string path)
        : context_(context), path_(std::move(path)) {}
    // held_ also has the images unpacked before a later partition failed, so those files are
    // removed here even though TakeOut returned none of them.
    ~PayloadWrapping() override {
        for (const auto& held : held_) RemoveFile(held.Path);
    }

    std::vector<HeldImage> TakeOut(const std::vector<std::string>& partitions) override {
        const bool taken = Extract(partitions.empty() ? kAppPartitions : partitions);
        // The payload may be as large as the partitions together; the images are all that is
        // needed.
        RemoveFile(path_);
        return taken ? held_ : std::vector<HeldImage>();
    }

    // Writes no image: the refusal is told against the first changed partition, or "system" when
    // the list is empty, and the caller gets what Tell returns.
    bool WriteBack(const std::vector<HeldImage>& changed) override {
        const std::string partition = changed.empty() ? "system" : changed.front().Partition;
        return context_.Tell({BlockStep::WriteBack, BlockFailure::BadPayload, partition,
                              "its signature is checked by the device's recovery"});
    }

    std::vector<std::string> Files() const override { return {}; }

private:
    // The partitions named, the first of which must be there: payloads name them without the
    // slot's suffix, a few with it.
    bool Extract(const std::vector<std::string>& partitions) {
        // Its result is false in every case, so a failing step can report and leave Extract in one
        // return.
        auto refuse = [this](PayloadStatus status, const std::string& partition,
                             std::string detail) {
            context_.Tell({BlockStep::Unpack, FailureFor(status), partition, std::move(detail)});
            return false;
        };
        const PayloadReading reading = ReadPayload(path_);
        if (reading.Status != PayloadStatus::Ok) {
            return refuse(reading.Status, partitions.front(), reading.Detail);
        }
        for (std::size_t i = 0; i < partitions.size(); ++i) {
            const std::string& name = partitions[i];
            const PayloadPartition* partition = FindPayloadPartition(reading.Manifest, name);
            if (partition == nullptr) partition = FindPayloadPartition(reading.Manifest, name + "_a");
            if (partition == nullptr) {
                // With "system" and "product" asked for in that order, a payload without "product"
                // just skips it, but one without "system" fails the whole call.
                if (i > 0) continue;
                return refuse(PayloadStatus::NoPartition, name,
                              "it holds no " + name + " partition");
            }
            const std::string image = context_.WorkFolder + partition->Name + ".img";
            const PayloadResult result =
                ExtractPayloadPartition(path_, reading.Manifest, *partition, image,
                                        BoundFor(std::nullopt, context_.WorkFolder), context_.Stop);
            if (result.Status != PayloadStatus::Ok) {
                return refuse(result.Status, partition->Name, result.Detail);
            }
            // The name held is the payload's own, so asking for "system" may give back "system_a".
            held_.push_back({partition->Name, image, DetectImageFileFormat(image), std::nullopt});
        }
        return true;
    }

    const LayerContext context_;
    const std::string path_;
    std::vector<HeldImage> held_;
};

}  // namespace

std::unique_ptr<ImageLayer> PayloadLayer(const LayerContext& context, std::string path) {
    return std::make_unique<PayloadWrapping>(context, std::move(path));
}

}  // namespace tolvin::block
