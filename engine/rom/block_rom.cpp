#include "engine/rom/block_rom.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "engine/archive/archiver_run.h"
#include "engine/image/erofs_image.h"
#include "engine/image/ext4_image.h"
#include "engine/image/partition_bound.h"
#include "engine/image/sparse_image.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/rom/block_package.h"
#include "engine/rom/block_rebuild.h"
#include "engine/rom/image_apps.h"
#include "engine/rom/job_events.h"
#include "engine/rom/script_checks.h"
#include "engine/rom/peeled_package.h"

namespace tolvin::block {

namespace {

// The ROM's percentage as RomProgress events. Each part of the rebuild fills a stretch of its
// own, so the number only grows.
class RomPercent {
public:
    RomPercent(JobEventSink& sink, std::string romName)
        : sink_(sink), romName_(std::move(romName)) {}
    RomPercent(const RomPercent&) = delete;
    RomPercent& operator=(const RomPercent&) = delete;
    PercentHandler Part(int from, int to) {
        return Stretch([this](int percent) { Report(percent); }, from, to);
    }

private:
    void Report(int percent) {
        if (percent <= last_) return;
        last_ = percent;
        sink_.Report(
            JobEvent{.Kind = JobEventKind::RomProgress, .Subject = romName_, .Percent = percent});
    }

    JobEventSink& sink_;
    std::string romName_;
    int last_ = -1;
};

// The files the job staged for the packages, by where they go.
Ext4Changes StagedChanges(const RomWork& work) {
    const std::string& stageRoot = work.StageRoot;
    Ext4Changes changes;
    auto filesIn = [](const std::string& folder) {
        std::vector<std::string> files;
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string path = folder + entry->d_name;
                struct stat info {};
                if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                    files.push_back(path);
                }
            }
            closedir(dir);
        }
        std::sort(files.begin(), files.end());
        return files;
    };
    auto isApk = [](const std::string& path) { return LowerAscii(ExtensionOf(path)) == ".apk"; };
    for (const auto& path : filesIn(stageRoot + "system/app/")) {
        (isApk(path) ? changes.Apks : changes.Libs).push_back(path);
    }
    for (const auto& path : filesIn(stageRoot + "system/priv-app/")) {
        (isApk(path) ? changes.PrivApks : changes.Libs).push_back(path);
    }
    for (const auto& path : filesIn(stageRoot + "system/lib/")) changes.Libs.push_back(path);
    changes.ForDevice = work.DeviceFiles;
    return changes;
}

// The removals the images can carry out, by partition, each with the entry it came from.
// Entries that name no application are kept to be told when the images are changed.
struct Removals {
    std::map<std::string, std::vector<std::string>> ByPartition;
    std::map<std::string, std::map<std::string, std::string>> EntryOf;  // partition, removal
    std::vector<std::string> Unnamed;

    explicit Removals(const JobInputs& inputs) {
        for (const auto& entry : inputs.RemovalEntries) {
            const auto removal = ImageRemovalFor(entry);
            if (!removal) {
                Unnamed.push_back(entry);
            } else if (EntryOf[removal->Partition].emplace(removal->Path, entry).second) {
                ByPartition[removal->Partition].push_back(removal->Path);
            }
        }
    }
    // The partitions besides system whose applications go, for a super image to give.
    std::vector<std::string> Partitions() const {
        std::vector<std::string> names{"system"};
        for (const auto& [partition, paths] : ByPartition) {
            if (partition != "system") names.push_back(partition);
        }
        return names;
    }
};

// The paths on the device a step of the image's change added or took away. A removal of a
// loose app/Foo.apk may take its folder app/Foo instead, and takes its .odex with it.
void RecordChange(const StepOutcome& step, const std::string& partition,
                  RebuildChanges& changes) {
    if (step.Step == BlockStep::Add) {
        changes.AddedPaths.push_back(step.Item);
        // An application's folder is made anew for it: whatever an older copy of it had
        // there goes.
        if (LowerAscii(ExtensionOf(step.Item)) == ".apk") {
            changes.RemovedPaths.push_back(step.Item.substr(0, step.Item.rfind('/')));
        }
    } else if (step.Step == BlockStep::Remove) {
        const std::string path = "/" + partition + "/" + step.Item;
        changes.RemovedPaths.push_back(path);
        if (LowerAscii(ExtensionOf(path)) == ".apk") {
            const std::string stem = path.substr(0, path.size() - 4);
            changes.RemovedPaths.push_back(stem);
            changes.RemovedPaths.push_back(stem + ".odex");
        }
    }
}

const std::map<std::string, std::string>& NoEntries() {
    static const std::map<std::string, std::string> none;
    return none;
}

// Hands each step of the image's change on as an event, with the user's own entry for a
// removal.
StepHandler StepReporter(JobEventSink& sink, const std::map<std::string, std::string>& entryOf,
                         const std::string& romName, const std::string& partition,
                         RebuildChanges* changes) {
    return [&sink, &entryOf, romName, partition, changes](const StepOutcome& step) {
        if (step.Failure == BlockFailure::Stopped) return;  // the job tells of its stop
        if (changes && step.Ok()) RecordChange(step, partition, *changes);
        if (!step.Told) return;
        if (step.Failure == BlockFailure::DefaultLabels) {
            sink.Report({.Kind = JobEventKind::DefaultLabelsUsed,
                         .Subject = romName,
                         .Detail = step.Detail});
            return;
        }
        if (step.Step == BlockStep::Grow && step.Ok()) {
            sink.Report({.Kind = JobEventKind::ImageGrown,
                         .Subject = step.Item,
                         .BeforeBytes = step.BeforeBytes,
                         .AfterBytes = step.AfterBytes});
            return;
        }
        std::string subject = step.Item;
        if (step.Step == BlockStep::Remove) {
            if (auto it = entryOf.find(step.Item); it != entryOf.end()) subject = it->second;
            if (step.Failure == BlockFailure::NotFound) {
                sink.Report({JobEventKind::ImageEntryAbsent, subject});
                return;
            }
        }
        ReportStep(sink, step, subject);
    };
}

// Writes NewRom/<outputName> from the package with the files in folder added, through a
// temporary name. onPercent hears the archiver's percentage.
bool WritePackage(const RomWork& work, const std::string& folder,
                  const std::vector<std::string>& names, bool store,
                  const PercentHandler& onPercent) {
    const std::string outputPath = work.OutputPath();
    const std::string partial = TemporaryNameBeside(outputPath);
    const RunResult run =
        RunArchiver(work.Space, WritePackageArguments(work.Rom.Path(), partial, names, store),
                    folder, work.Stop, onPercent);
    const bool written = run.Succeeded() && IsRegularFile(partial);
    RunResult told = run;
    if (run.Succeeded() && !written) told.ExitCode = 2;
    // Told before the new package is proven, so its verdict follows the line that wrote it.
    if (!run.Stopped) {
        ReportArchiverStep(work.Sink, work.Space, BlockStep::WritePackage, work.OutputName, told,
                           JoinNames(names));
    }
    const bool accepted = written && (!work.BeforePlacing || work.BeforePlacing(partial, nullptr));
    const bool placed = accepted && RenameReplacing(partial, outputPath);
    RemoveWorkingFiles(partial);
    if (accepted && !placed && !work.Stopped()) {
        told.ExitCode = 2;
        ReportArchiverStep(work.Sink, work.Space, BlockStep::WritePackage, work.OutputName, told,
                           JoinNames(names));
    }
    return placed;
}

bool SameAsOutput(const RomWork& work) {
    if (!SameFile(work.Rom.Path(), work.OutputPath())) return false;
    work.Sink.Report({JobEventKind::RomIsItsOwnOutput, work.Rom.Name()});
    return true;
}

// The changes for one partition's file system: the staged packages and the removals for
// system, only the removals for any other.
Ext4Changes ChangesFor(const RomWork& work, const std::string& partition,
                       const Removals& removals) {
    Ext4Changes changes = partition == "system" ? StagedChanges(work) : Ext4Changes{};
    if (const auto it = removals.ByPartition.find(partition); it != removals.ByPartition.end()) {
        changes.Removals = it->second;
    }
    return changes;
}

// Whether the package carries the partition (in any slot) as files of its own.
bool CarriesPartition(const RomDetection& detection, const std::string& partition) {
    return std::any_of(detection.Partitions.begin(), detection.Partitions.end(),
                       [&partition](const PartitionFiles& files) {
                           return DevicePartition(files.Name) == partition;
                       });
}

// Every file system the package gave changed where it lies, each with its own lines.
bool ChangeFileSystems(const RomWork& work, PeeledPackage& package, const Removals& removals,
                       const ScratchFolder& scratch) {
    for (const auto& entry : removals.Unnamed) {
        ReportStep(work.Sink, {BlockStep::Remove, BlockFailure::BadName, entry, {}}, entry);
    }
    std::set<std::string> changed;
    for (const auto& held : package.FileSystems()) {
        const std::string partition = DevicePartition(held.Partition);
        changed.insert(partition);
        const auto entries = removals.EntryOf.find(partition);
        const StepHandler onStep =
            StepReporter(work.Sink, entries == removals.EntryOf.end() ? NoEntries() : entries->second,
                         work.Rom.Name(), partition, work.Changes);
        if (!ChangeableFormat(held.Format)) {
            onStep({BlockStep::OpenFileSystem, BlockFailure::NotExt4, held.Partition, {}});
            return false;
        }
        Ext4Changes changes = ChangesFor(work, partition, removals);
        // Nothing in the package says how large a partition image may become: only the user can.
        changes.MaxImageBytes =
            held.MaxBytes.value_or(std::min(work.Inputs.SystemPartitionBytes, kMaxImageBytes));
        if (work.OnSourceImage) work.OnSourceImage(partition, held.Path);
        std::vector<StepOutcome> steps;
        if (!ModifyFileSystem(held.Path, held.Format, changes, scratch.Path(), work.Stop, steps,
                              onStep)) {
            return false;
        }
    }
    for (const auto& [partition, entries] : removals.EntryOf) {
        if (changed.count(partition) != 0) continue;
        const bool carried = CarriesPartition(work.Rom.Detection(), partition);
        for (const auto& [removal, entry] : entries) {
            // Applications of a partition the package does not hold are not on the device it
            // makes; those of one it holds in another form stay there, and the user is told.
            if (carried) {
                ReportStep(work.Sink,
                           {BlockStep::Remove, BlockFailure::PartitionNotChanged, entry, partition},
                           entry);
            } else {
                work.Sink.Report({JobEventKind::ImageEntryAbsent, entry});
            }
        }
    }
    return true;
}

int CountApps(const std::vector<HeldImage>& fileSystems, StopSignal* stop) {
    if (fileSystems.empty()) return -1;
    const HeldImage& system = fileSystems.front();
    if (!ChangeableFormat(system.Format)) return -1;
    const ImageApps apps = ListImageApps(system.Path, system.Format, stop);
    return apps.Ok() ? static_cast<int>(apps.Apps.size()) : -1;
}

}  // namespace

std::optional<ImageRemoval> ImageRemovalFor(const std::string& entry) {
    std::string path = entry;
    std::replace(path.begin(), path.end(), '\\', '/');
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.rfind("system/", 0) == 0) path.erase(0, 7);
    // Newer devices keep applications in partitions of their own, which a device mounts at
    // /product and /system_ext (and links from /system/product, /system/system_ext).
    std::string partition = "system";
    for (const char* other : {"product", "system_ext"}) {
        const std::string prefix = std::string(other) + "/";
        if (path.rfind(prefix, 0) == 0) {
            partition = other;
            path.erase(0, prefix.size());
        }
    }
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (parts.size() == 3 && LowerAscii(ExtensionOf(parts[2])) == ".apk") parts.pop_back();
    if (parts.size() != 2) return std::nullopt;
    const std::string& group = parts[0];
    const std::string& name = parts[1];
    if ((group != "app" && group != "priv-app") || name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    return ImageRemoval{partition, group + "/" + name};
}

std::vector<std::string> WritePackageArguments(const std::string& package,
                                               const std::string& newPackage,
                                               const std::vector<std::string>& names, bool store) {
    // -u- leaves package as it is; the -u switch with "!" writes a new archive instead: the
    // package's entries, except those the named files replace (x2: the file wins), plus the
    // named files that are new to it. -bsp1: the percentage on stdout; -bso0: nothing else.
    std::vector<std::string> arguments{"a",     package, "-u-", "-up1q1r2x2y2z2!" + newPackage,
                                       "-bsp1", "-bso0", "-spd"};
    if (store) arguments.push_back("-mx=0");
    arguments.push_back("--");
    arguments.insert(arguments.end(), names.begin(), names.end());
    return arguments;
}

bool RebuildBlockRom(const RomWork& work) {
    ScratchFolder scratch(work.WorkFolder);
    if (!scratch.Ready()) {
        work.Sink.Report({JobEventKind::WorkFolderNotMade, work.WorkFolder});
        return false;
    }
    const OpenedRom& rom = work.Rom;
    JobEventSink& sink = work.Sink;
    const auto target = FindTarget(rom, sink);
    if (!target) return false;
    RomPercent percent(sink, rom.Name());
    const Removals removals(work.Inputs);
    PeeledPackage package;
    PeeledPackage::Request request{.Space = work.Space,
                                   .Rom = rom,
                                   .Where = *target,
                                   .Scratch = scratch,
                                   .Sink = sink,
                                   .Stop = work.Stop,
                                   .OnStep = StepReporter(sink, NoEntries(), rom.Name(),
                                                          "system", nullptr),
                                   .ReportExtract = true,
                                   .Partitions = removals.Partitions()};
    ScriptChecks checks;
    std::vector<RangeCheckUpdate> scriptUpdates;
    const std::string out = scratch.Path() + "out/";
    if (target->TransferList) {
        // What it is shows in the package's names; its script is read first, so that checks
        // that cannot be kept true fail the ROM before the long work.
        sink.Report(RomEvent(JobEventKind::BlockRomFound, rom, ImageFormat::Unknown));
        if (SameAsOutput(work)) return false;
        checks = ReadScriptChecks(work, request.Partitions);
        if (!checks.Ok) return false;
        if (!MakeFolder(out)) {
            sink.Report({JobEventKind::WorkFolderNotMade, scratch.Path()});
            return false;
        }
        request.List.OutputFolder = out;
        request.List.PartitionBytes = work.Inputs.SystemPartitionBytes;
        request.List.OnPercent = percent.Part(0, 80);
        if (!checks.Checks.empty()) {
            // Each partition's checks are worked out while its image is there; the script is
            // written once they all are.
            request.List.AfterWriteBack = [&](const std::string& partition,
                                              const std::string& image,
                                              const WriteBackResult& back) {
                auto updates = RangeCheckUpdates(work, checks, partition, image, back);
                if (!updates) return false;
                scriptUpdates.insert(scriptUpdates.end(), updates->begin(), updates->end());
                return true;
            };
        }
    }
    if (!package.Peel(request)) return false;
    const bool rebuildable = package.Rebuildable();
    if (target->TransferList && !rebuildable) {
        // An image of another file system was read but cannot be changed: say what it is.
        const ImageFormat format = package.FileSystems().front().Format;
        request.OnStep({BlockStep::OpenFileSystem, BlockFailure::NotExt4, "system", {}});
        if (format != ImageFormat::Ext4) ReportUnsupported(sink, rom, format, -1);
        return false;
    }
    if (!target->TransferList) {
        // A partition image: what it is showed only in its first bytes.
        if (!rebuildable) {
            JobEvent event = RomEvent(JobEventKind::BlockRomUnsupported, rom, package.Told());
            event.Apps = CountApps(package.FileSystems(), work.Stop);
            if (work.Stopped()) return false;
            sink.Report(event);
            return false;
        }
        sink.Report(RomEvent(JobEventKind::BlockRomFound, rom, package.Told()));
        if (SameAsOutput(work)) return false;
    }
    if (!ChangeFileSystems(work, package, removals, scratch) || !package.WriteBack()) {
        return false;
    }
    std::vector<std::string> names = package.Names();
    if (!checks.Checks.empty()) {
        if (!WriteScriptChecks(work, checks, std::move(scriptUpdates), out)) return false;
        names.emplace_back(kUpdaterScriptEntry);
    }
    const bool store = std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.size() > 3 && name.compare(name.size() - 3, 3, ".br") == 0;
    });
    // A partition image tells no percentage of its own: the package's write tells it all.
    if (!WritePackage(work, package.Folder(), names, store,
                      percent.Part(target->TransferList ? 80 : 0, 100))) {
        return false;
    }
    std::vector<std::string> changed;
    for (const auto& held : package.FileSystems()) changed.push_back(DevicePartition(held.Partition));
    sink.Report({.Kind = JobEventKind::VerifiedBootWarning,
                 .Subject = rom.Name(),
                 .Detail = JoinNames(changed)});
    return true;
}

}  // namespace tolvin::block
