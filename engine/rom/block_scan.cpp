#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/block_package.h"
#include "engine/rom/block_rom.h"
#include "engine/rom/image_apps.h"
#include "engine/rom/job_events.h"
#include "engine/rom/peeled_package.h"

namespace tolvin::block {

namespace {

bool Stopped(StopSignal* stop) {
    return stop != nullptr && stop->StopRequested();
}

// Where the device mounts an application of a partition's image.
std::string AppPath(const AppEntry& app, const std::string& root, const std::string& partition) {
    if (partition == "system") return DeviceAppPath(app, root);
    return "/" + partition + (root.empty() ? "" : root) + app.Path;
}

struct Listing {
    ImageApps System;  // the first file system's; its Failure says whether the scan holds
    std::vector<std::string> Paths;
};

// The applications of every file system the package gave. A partition besides system that
// cannot be read is told and left out.
Listing ListApps(PeeledPackage& package, JobEventSink& sink, StopSignal* stop) {
    Listing listing;
    bool first = true;
    for (const auto& held : package.FileSystems()) {
        const std::string partition = DevicePartition(held.Partition);
        ImageApps apps = ListImageApps(held.Path, held.Format, stop);
        if (!first && !apps.Ok() && !Stopped(stop)) {
            ReportStep(sink, {BlockStep::ListApps, apps.Failure, partition, apps.Detail},
                       partition);
        }
        if (first || apps.Ok()) {
            for (const auto& app : apps.Apps) {
                listing.Paths.push_back(AppPath(app, apps.Root, partition));
            }
        }
        if (first) listing.System = std::move(apps);
        first = false;
    }
    return listing;
}

}  // namespace

bool ScanBlockRom(const Workspace& workspace, const std::string& workFolder, const OpenedRom& rom,
                  JobEventSink& sink, StopSignal* stop) {
    ScratchFolder scratch(workFolder);
    if (!scratch.Ready()) {
        sink.Report({JobEventKind::WorkFolderNotMade, workFolder});
        return false;
    }
    const bool payload = rom.Detection().Layout == RomLayout::Payload;
    std::optional<Target> target = Target{};
    if (!payload) {
        target = FindTarget(rom, sink);
        if (!target) return false;
    }
    PeeledPackage package;
    // Only what fails is a line of a scan; a stop and a file system that cannot be read are
    // told below, with what the package is.
    const PeeledPackage::Request request{
        .Space = workspace,
        .Rom = rom,
        .Where = *target,
        .Scratch = scratch,
        .Sink = sink,
        .Stop = stop,
        .OnStep =
            [&sink](const StepOutcome& step) {
                if (!step.Ok() && step.Failure != BlockFailure::Stopped) {
                    ReportStep(sink, step, step.Item);
                }
            },
        .Partitions = kAppPartitions};
    if (!package.Peel(request)) return false;
    Listing listing = ListApps(package, sink, stop);
    if (Stopped(stop)) return false;
    const ImageApps& system = listing.System;
    const ImageFormat format = package.FileSystems().front().Format;
    if (target->TransferList) {
        // An image that unpacked but holds no file system the tools can read.
        if (system.Failure == BlockFailure::NotExt4) {
            ReportUnsupported(sink, rom, format, -1);
            return false;
        }
        if (!system.Ok()) {
            ReportStep(sink, {BlockStep::ListApps, system.Failure, "system", system.Detail},
                       "system");
            return false;
        }
    }
    JobEvent event = RomEvent(package.Rebuildable() ? JobEventKind::BlockRomFound
                                                    : JobEventKind::BlockRomUnsupported,
                              rom, target->TransferList ? format : package.Told());
    event.Apps = system.Ok() ? static_cast<int>(listing.Paths.size()) : -1;
    sink.Report(event);
    if (!system.Ok()) return false;
    for (const auto& path : listing.Paths) sink.Report({JobEventKind::ScanItem, path});
    return true;
}

}  // namespace tolvin::block
