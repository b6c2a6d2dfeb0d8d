#include "engine/rom/block_rom.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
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
#include "engine/rom/super_change.h"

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

// The removals the image can carry out, each with the entry it came from. Entries that name
// no application are told and left out.
std::map<std::string, std::string> ImageRemovals(const JobInputs& inputs,
                                                 std::vector<std::string>& removals,
                                                 JobEventSink& sink) {
    std::map<std::string, std::string> entryOf;
    for (const auto& entry : inputs.RemovalEntries) {
        const auto removal = ImageRemovalFor(entry);
        if (!removal) {
            StepOutcome bad{BlockStep::Remove, BlockFailure::BadName, entry, {}};
            ReportStep(sink, bad, entry);
            continue;
        }
        if (entryOf.emplace(*removal, entry).second) removals.push_back(*removal);
    }
    return entryOf;
}

// The paths on the device a step of the image's change added or took away. A removal of a
// loose app/Foo.apk may take its folder app/Foo instead, and takes its .odex with it.
void RecordChange(const StepOutcome& step, RebuildChanges& changes) {
    if (step.Step == BlockStep::Add) {
        changes.AddedPaths.push_back(step.Item);
        // An application's folder is made anew for it: whatever an older copy of it had
        // there goes.
        if (LowerAscii(ExtensionOf(step.Item)) == ".apk") {
            changes.RemovedPaths.push_back(step.Item.substr(0, step.Item.rfind('/')));
        }
    } else if (step.Step == BlockStep::Remove) {
        const std::string path = "/system/" + step.Item;
        changes.RemovedPaths.push_back(path);
        if (LowerAscii(ExtensionOf(path)) == ".apk") {
            const std::string stem = path.substr(0, path.size() - 4);
            changes.RemovedPaths.push_back(stem);
            changes.RemovedPaths.push_back(stem + ".odex");
        }
    }
}

// Hands each step of the image's change on as an event, with the user's own entry for a
// removal.
StepHandler StepReporter(JobEventSink& sink, const std::map<std::string, std::string>& entryOf,
                         const std::string& romName, RebuildChanges* changes) {
    return [&sink, &entryOf, romName, changes](const StepOutcome& step) {
        if (step.Failure == BlockFailure::Stopped) return;  // the job tells of its stop
        if (changes && step.Ok()) RecordChange(step, *changes);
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

bool RebuildTransferList(const RomWork& work, const ScratchFolder& scratch, RomPercent& percent) {
    JobEventSink& sink = work.Sink;
    // Read first: a script whose checks cannot be kept true fails the ROM before the long work.
    const ScriptChecks checks = ReadScriptChecks(work, "system");
    if (!checks.Ok) return false;
    const std::string in = scratch.Path() + "in/";
    const std::string out = scratch.Path() + "out/";
    if (!MakeFolder(in) || !MakeFolder(out)) {
        sink.Report({JobEventKind::WorkFolderNotMade, scratch.Path()});
        return false;
    }
    if (!Extract(work.Space, work.Rom.Path(), in, PartitionEntries(work.Rom.Detection()), sink,
                 work.Stop, true)) {
        return false;
    }

    BlockRebuildRequest request;
    request.InputFolder = in;
    request.OutputFolder = out;
    request.WorkFolder = scratch.Path();
    request.Changes = StagedChanges(work);
    request.PartitionBytes = work.Inputs.SystemPartitionBytes;
    const auto entryOf = ImageRemovals(work.Inputs, request.Changes.Removals, sink);
    request.Stop = work.Stop;
    request.OnStep = StepReporter(sink, entryOf, work.Rom.Name(), work.Changes);
    request.OnPercent = percent.Part(0, 80);
    if (work.OnSourceImage) {
        request.BeforeChange = [&work](const std::string& image) {
            work.OnSourceImage("system", image);
        };
    }
    bool scriptWritten = false;
    if (!checks.Checks.empty()) {
        request.AfterWriteBack = [&](const std::string& image, const WriteBackResult& back) {
            scriptWritten = WriteScriptChecks(work, checks, image, back, out);
            return scriptWritten;
        };
    }
    const BlockRebuildResult result = RebuildBlockImage(request);
    if (!result.Succeeded) {
        // An image of another file system was read but cannot be changed: say what it is.
        const bool otherFormat = !result.Steps.empty() &&
                                 result.Steps.back().Step == BlockStep::OpenFileSystem &&
                                 result.Steps.back().Failure == BlockFailure::NotExt4;
        if (otherFormat && result.Format != ImageFormat::Ext4) {
            ReportUnsupported(sink, work.Rom, result.Format, -1);
        }
        return false;
    }
    std::vector<std::string> written;
    for (const auto& path : result.Written) written.push_back(FileNamePart(path));
    if (scriptWritten) written.emplace_back(kUpdaterScriptEntry);
    const bool store = std::any_of(written.begin(), written.end(), [](const std::string& name) {
        return name.size() > 3 && name.compare(name.size() - 3, 3, ".br") == 0;
    });
    if (!WritePackage(work, out, written, store, percent.Part(80, 100))) return false;
    sink.Report({JobEventKind::VerifiedBootWarning, work.Rom.Name()});
    return true;
}

// Writes a changed image back as the sparse image the package carried, into folder under
// name, and expands it again to check it holds every byte.
bool WriteBackSparse(const RomWork& work, const std::string& imagePath, const std::string& folder,
                     const std::string& name, const std::string& partition,
                     const RangeSet& dontCare = {}) {
    const std::string sparse = folder + name;
    ImageStatus status = WriteSparseImage(imagePath, sparse, work.Stop, dontCare);
    if (status == ImageStatus::Ok) {
        status = CheckSparseImage(sparse, imagePath, imagePath + ".check", work.Stop);
    }
    StepOutcome step{BlockStep::WriteSparse, FailureFor(status), partition, {}};
    if (step.Failure != BlockFailure::Stopped) ReportStep(work.Sink, step, partition);
    return step.Ok();
}

// Of the blocks the source's sparse image left as don't-care, those the changed file system
// does not use: only these may be don't-care again. Nothing when that is not known.
RangeSet UnusedDontCare(const SystemImage& image) {
    if (image.DontCare.Empty()) return {};
    if (image.Inner == ImageFormat::Ext4) {
        const auto opened = Ext4Image::Open(image.Path, false);
        const auto used = opened ? opened->UsedBlocks() : std::nullopt;
        return used ? image.DontCare.Subtract(*used) : RangeSet();
    }
    if (image.Inner == ImageFormat::Erofs) {
        const auto opened = ErofsImage::Open(image.Path, nullptr);
        if (!opened) return {};
        const std::uint64_t blocks = (opened->Settings().Bytes() + kBlockSize - 1) / kBlockSize;
        return image.DontCare.Subtract(RangeSet({{0, blocks}}));
    }
    return {};
}

// A plain or sparse system image of a file system Tolvin changes, changed and written into
// the package under its own name; a sparse one goes back sparse.
bool RebuildPartitionImage(const RomWork& work, const SystemImage& image,
                           const ScratchFolder& scratch, RomPercent& percent) {
    Ext4Changes changes = StagedChanges(work);
    // Nothing in the package says how large the partition is: only the user can.
    changes.MaxImageBytes = std::min(work.Inputs.SystemPartitionBytes, kMaxImageBytes);
    const auto entryOf = ImageRemovals(work.Inputs, changes.Removals, work.Sink);
    if (work.OnSourceImage) work.OnSourceImage("system", image.Path);
    std::vector<StepOutcome> steps;
    if (!ModifyFileSystem(image.Path, image.Inner, changes, scratch.Path(), work.Stop, steps,
                          StepReporter(work.Sink, entryOf, work.Rom.Name(), work.Changes))) {
        return false;
    }
    const std::string name = SystemFiles(work.Rom.Detection())->Image;
    std::string folder = FolderPart(image.Path);
    if (image.Outer == ImageFormat::Sparse) {
        folder = scratch.Path() + "sparse/";
        if (!MakeFolder(folder)) {
            work.Sink.Report({JobEventKind::WorkFolderNotMade, folder});
            return false;
        }
        if (!WriteBackSparse(work, image.Path, folder, name, "system", UnusedDontCare(image))) {
            return false;
        }
    }
    // Changed in place, the image tells no percentage: the package's write tells it all.
    if (!WritePackage(work, folder, {name}, false, percent.Part(0, 100))) {
        return false;
    }
    work.Sink.Report({JobEventKind::VerifiedBootWarning, work.Rom.Name()});
    return true;
}

// A super image whose system partition holds a file system Tolvin changes: the partition is
// taken out, changed and written into a new super image, which goes into the package under
// its own name; a sparse one goes back sparse.
bool RebuildSuperImage(const RomWork& work, const SystemImage& image, const std::string& entry,
                       const ScratchFolder& scratch) {
    const std::string folder = scratch.Path() + "super/";
    const std::string written = folder + entry;
    if (!MakeFolderTree(FolderPart(written))) {
        work.Sink.Report({JobEventKind::WorkFolderNotMade, folder});
        return false;
    }
    SuperChangeRequest request;
    request.Super = image.Path;
    request.Output = image.Outer == ImageFormat::Sparse ? scratch.Path() + "super.new" : written;
    request.WorkFolder = scratch.Path();
    request.Changes = StagedChanges(work);
    const auto entryOf = ImageRemovals(work.Inputs, request.Changes.Removals, work.Sink);
    request.Stop = work.Stop;
    request.OnStep = StepReporter(work.Sink, entryOf, work.Rom.Name(), work.Changes);
    if (work.OnSourceImage) {
        request.BeforeChange = [&work](const std::string& partition, const std::string& path) {
            // The device knows the partition as system, whatever its slot.
            (void)partition;
            work.OnSourceImage("system", path);
        };
    }
    std::vector<StepOutcome> steps;
    if (!ChangeSuperSystem(request, steps)) return false;
    if (image.Outer == ImageFormat::Sparse) {
        const bool sparse = WriteBackSparse(work, request.Output, FolderPart(written),
                                            FileNamePart(written), "super");
        RemoveFile(request.Output);
        if (!sparse) return false;
    }
    RomPercent percent(work.Sink, work.Rom.Name());
    if (!WritePackage(work, folder, {entry}, false, percent.Part(0, 100))) return false;
    work.Sink.Report({JobEventKind::VerifiedBootWarning, work.Rom.Name()});
    return true;
}

int CountApps(const SystemImage& image, StopSignal* stop) {
    if (image.Inner != ImageFormat::Ext4 && image.Inner != ImageFormat::Erofs) return -1;
    const ImageApps apps = ListImageApps(image.Path, image.Inner, stop);
    return apps.Ok() ? static_cast<int>(apps.Apps.size()) : -1;
}

}  // namespace

std::optional<std::string> ImageRemovalFor(const std::string& entry) {
    std::string path = entry;
    std::replace(path.begin(), path.end(), '\\', '/');
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.rfind("system/", 0) == 0) path.erase(0, 7);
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
    return group + "/" + name;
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
    const auto target = FindTarget(rom, work.Sink);
    if (!target) return false;
    RomPercent percent(work.Sink, rom.Name());
    if (target->TransferList) {
        work.Sink.Report(RomEvent(JobEventKind::BlockRomFound, rom, ImageFormat::Unknown));
        if (SameAsOutput(work)) return false;
        return RebuildTransferList(work, scratch, percent);
    }
    // A partition image: what it is shows only in its first bytes.
    const SystemImage image = TakeOutSystemImage(work.Space, *target->Image, scratch, rom.Path(),
                                                 work.Sink, work.Stop, true);
    if (!image.Ok) return false;
    if (Changeable(image) && target->Image == SystemFiles(rom.Detection())) {
        work.Sink.Report(RomEvent(JobEventKind::BlockRomFound, rom, image.Outer));
        if (SameAsOutput(work)) return false;
        return RebuildPartitionImage(work, image, scratch, percent);
    }
    if (image.Inner == ImageFormat::Super) {
        work.Sink.Report(RomEvent(JobEventKind::BlockRomFound, rom, ImageFormat::Super));
        if (SameAsOutput(work)) return false;
        return RebuildSuperImage(work, image, target->Image->Image, scratch);
    }
    // Anything else: told with the number of applications where they can be read.
    JobEvent event = RomEvent(JobEventKind::BlockRomUnsupported, rom, image.Told());
    event.Apps = CountApps(image, work.Stop);
    if (work.Stopped()) return false;
    work.Sink.Report(event);
    return false;
}

}  // namespace tolvin::block
