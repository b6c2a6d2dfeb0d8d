#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/block_package.h"
#include "engine/rom/block_rom.h"
#include "engine/rom/image_apps.h"
#include "engine/rom/job_events.h"
#include "engine/rom/payload_image.h"
#include "engine/rom/super_change.h"

namespace tolvin::block {

namespace {

bool Stopped(StopSignal* stop) {
    return stop != nullptr && stop->StopRequested();
}

struct ImageListing {
    bool Ok = false;
    ImageFormat Format = ImageFormat::Unknown;
    std::string Root;  // "/system" for system-as-root images
    std::vector<AppEntry> Apps;
};

// A transfer list's partition, unpacked into the scratch folder and read there.
ImageListing ListTransferListApps(const Workspace& workspace, const OpenedRom& rom,
                                  const ScratchFolder& scratch, JobEventSink& sink,
                                  StopSignal* stop) {
    ImageListing listing;
    const std::string in = scratch.Path() + "in/";
    if (!MakeFolder(in) ||
        !Extract(workspace, rom.Path(), in, PartitionEntries(rom.Detection()), sink, stop, false)) {
        return listing;
    }
    BlockScanRequest request;
    request.InputFolder = in;
    request.WorkFolder = scratch.Path();
    request.Stop = stop;
    request.OnStep = [&sink](const StepOutcome& step) {
        const bool told =
            step.Failure == BlockFailure::Stopped || step.Failure == BlockFailure::NotExt4;
        if (!step.Ok() && !told) ReportStep(sink, step, step.Item);
    };
    BlockScanResult scanned = ScanBlockImage(request);
    if (Stopped(stop)) return listing;
    listing.Format = scanned.Format;
    if (!scanned.Succeeded) {
        // An image that unpacked but holds no file system the tools can read.
        if (!scanned.Steps.empty() && scanned.Steps.back().Failure == BlockFailure::NotExt4) {
            ReportUnsupported(sink, rom, listing.Format, -1);
        }
        return listing;
    }
    JobEvent event =
        RomEvent(ChangeableFormat(listing.Format) ? JobEventKind::BlockRomFound
                                                  : JobEventKind::BlockRomUnsupported,
                 rom, listing.Format);
    event.Apps = static_cast<int>(scanned.Apps.size());
    sink.Report(event);
    listing.Ok = true;
    listing.Apps = std::move(scanned.Apps);
    listing.Root = scanned.Root;
    return listing;
}

// The applications of an image taken out of the package, told in the package's line.
// A super image is told as one, and listed by the partition that holds the applications.
ImageListing ListTakenImageApps(const OpenedRom& rom, const SystemImage& image, bool rebuildable,
                                JobEventSink& sink, StopSignal* stop) {
    ImageListing listing;
    SystemImage read = image;
    if (image.Inner == ImageFormat::Super) {
        read.Path = TakeOutSuperSystem(image.Path, FolderPart(image.Path), stop);
        read.Inner = read.Path.empty() ? ImageFormat::Unknown : DetectImageFileFormat(read.Path);
    }
    ImageApps listed = ListImageApps(read.Path, read.Inner, stop);
    if (read.Path != image.Path && !read.Path.empty()) RemoveFile(read.Path);
    if (Stopped(stop)) return listing;
    JobEvent event =
        RomEvent(rebuildable ? JobEventKind::BlockRomFound : JobEventKind::BlockRomUnsupported, rom,
                 image.Told());
    event.Apps = listed.Ok() ? static_cast<int>(listed.Apps.size()) : -1;
    sink.Report(event);
    if (!listed.Ok()) return listing;
    listing.Ok = true;
    listing.Format = read.Inner;
    listing.Apps = std::move(listed.Apps);
    listing.Root = listed.Root;
    return listing;
}

ImageListing ListPartitionImageApps(const Workspace& workspace, const OpenedRom& rom,
                                    const PartitionFiles& target, const ScratchFolder& scratch,
                                    JobEventSink& sink, StopSignal* stop) {
    const SystemImage image =
        TakeOutSystemImage(workspace, target, scratch, rom.Path(), sink, stop, false);
    if (!image.Ok) return {};
    const bool rebuildable = (Changeable(image) && &target == SystemFiles(rom.Detection())) ||
                             image.Inner == ImageFormat::Super;
    return ListTakenImageApps(rom, image, rebuildable, sink, stop);
}

// A payload is read, never rebuilt: its signature is checked by the device's recovery.
ImageListing ListPayloadApps(const Workspace& workspace, const OpenedRom& rom,
                             const ScratchFolder& scratch, JobEventSink& sink, StopSignal* stop) {
    // A payload that cannot give its partition was told with the reason.
    const SystemImage image = TakeOutPayloadSystem(workspace, rom, scratch, sink, stop);
    if (!image.Ok) return {};
    return ListTakenImageApps(rom, image, false, sink, stop);
}

}  // namespace

bool ScanBlockRom(const Workspace& workspace, const std::string& workFolder, const OpenedRom& rom,
                  JobEventSink& sink, StopSignal* stop) {
    ScratchFolder scratch(workFolder);
    if (!scratch.Ready()) {
        sink.Report({JobEventKind::WorkFolderNotMade, workFolder});
        return false;
    }
    std::optional<Target> target;
    if (rom.Detection().Layout != RomLayout::Payload) {
        target = FindTarget(rom, sink);
        if (!target) return false;
    }
    const ImageListing listing =
        !target ? ListPayloadApps(workspace, rom, scratch, sink, stop)
        : target->TransferList
            ? ListTransferListApps(workspace, rom, scratch, sink, stop)
            : ListPartitionImageApps(workspace, rom, *target->Image, scratch, sink, stop);
    if (!listing.Ok) return false;
    for (const auto& app : listing.Apps) {
        sink.Report({JobEventKind::ScanItem, DeviceAppPath(app, listing.Root)});
    }
    return true;
}

}  // namespace tolvin::block
