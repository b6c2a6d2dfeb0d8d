/*
 * Gets the system partition out of a package's payload and leaves it as an image in the scratch
 * folder. The steps form a chain: extract the payload entry, read its manifest, pick the
 * partition, unpack it, delete the payload. A failure at any step returns image as it was created,
 * since its fields are filled in only at the end.
 */
#include "engine/rom/payload_image.h"

#include "engine/image/payload.h"
#include "engine/os/file_ops.h"
#include "engine/rom/job_events.h"

namespace tolvin::block {

namespace {

// Payloads name their partitions without the slot's suffix; a few name the slot.
constexpr const char* kSystemNames[] = {"system", "system_a"};

}  // namespace

SystemImage TakeOutPayloadSystem(const Workspace& workspace, const OpenedRom& rom,
                                 const ScratchFolder& scratch, JobEventSink& sink,
                                 StopSignal* stop) {
    SystemImage image;
    const RomDetection& detection = rom.Detection();
    const std::string in = scratch.Path() + "in/";
    if (!MakeFolder(in)) return image;
    if (!Extract(workspace, rom.Path(), in, {detection.Payload}, sink, stop, false)) return image;
    const std::string payloadPath = in + detection.Payload;
    // The shared way out once the payload is on disk. It deletes the payload before looking at the
    // status, so a stop frees that space too, and then returns without a report.
    auto refuse = [&](PayloadStatus status, const std::string& partition, std::string detail) {
        RemoveFile(payloadPath);
        if (status == PayloadStatus::Stopped) return image;
        ReportStep(sink, {BlockStep::Unpack, FailureFor(status), partition, std::move(detail)},
                   partition);
        return image;
    };
    const PayloadReading reading = ReadPayload(payloadPath);
    if (reading.Status != PayloadStatus::Ok) {
        return refuse(reading.Status, kSystemNames[0], reading.Detail);
    }
    const PayloadPartition* partition = nullptr;
    // The first name found wins, so "system" is taken over "system_a" when a payload holds both.
    for (const char* name : kSystemNames) {
        if (!partition) partition = FindPayloadPartition(reading.Manifest, name);
    }
    if (partition == nullptr) {
        return refuse(PayloadStatus::NoPartition, kSystemNames[0], "it holds no system partition");
    }
    // Named as the payload spells it, so a partition with a slot suffix ends up in "system_a.img".
    const std::string imagePath = scratch.Path() + partition->Name + ".img";
    const PayloadResult result =
        ExtractPayloadPartition(payloadPath, reading.Manifest, *partition, imagePath,
                                BoundFor(std::nullopt, scratch.Path()), stop);
    if (result.Status != PayloadStatus::Ok) {
        return refuse(result.Status, partition->Name, result.Detail);
    }
    // The payload may be as large as the partitions together; the image is all that is needed.
    RemoveFile(payloadPath);
    image.Ok = true;
    image.Path = imagePath;
    image.Outer = DetectImageFileFormat(imagePath);
    image.Inner = image.Outer;
    return image;
}

}  // namespace tolvin::block
