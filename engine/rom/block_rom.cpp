#include "engine/rom/block_rom.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <utility>

#include "engine/archive/archive_reading.h"
#include "engine/archive/archiver_run.h"
#include "engine/rom/block_rebuild.h"
#include "engine/rom/image_apps.h"
#include "engine/rom/rom_layout.h"
#include "engine/image/sparse_image.h"
#include "engine/archive/tool_output.h"
#include "engine/os/file_ops.h"
#include "engine/rom/job_events.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

namespace {

bool Stopped(StopSignal* stop) {
    return stop != nullptr && stop->StopRequested();
}

// A regular file, not reached through a link: what the archiver took out of a package is
// used only when it is a plain file, since a link entry could point anywhere.
bool IsPlainFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A folder of its own below the caller's work folder, removed with everything in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& parent) : path_(MakeUniqueFolder(parent, "rom-")) {}
    ~ScratchFolder() {
        if (!path_.empty()) RemoveTree(path_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool Ready() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }  // ends with "/"

private:
    std::string path_;
};

const PartitionFiles* PartitionNamed(const RomDetection& detection, const std::string& name) {
    for (const auto& files : detection.Partitions) {
        if (files.Name == name) return &files;
    }
    return nullptr;
}

const PartitionFiles* SystemFiles(const RomDetection& detection) {
    return PartitionNamed(detection, "system");
}

// What the package's entries say it is.
struct Inspection {
    RomDetection Detection;
    // The system partition's files, if the package has them.
    const PartitionFiles* System() const { return SystemFiles(Detection); }
    bool BlockBased() const {
        return Detection.Layout == RomLayout::TransferList ||
               Detection.Layout == RomLayout::PartitionImage ||
               Detection.Layout == RomLayout::Payload;
    }
};

std::optional<Inspection> Inspect(const Workspace& workspace, const std::string& romPath,
                                  StopSignal* stop) {
    const auto entries = ListEntryPaths(workspace, romPath, stop);
    if (!entries) return std::nullopt;
    return Inspection{DetectRomLayout(*entries)};
}

Inspection InspectContents(const RomContents& contents) {
    std::vector<std::string> entries;
    for (const auto& [path, size] : contents.Files()) entries.push_back(path);
    return Inspection{DetectRomLayout(entries)};
}

// The image to look into: the system partition's, else a super image that holds it.
const PartitionFiles* ImageToInspect(const Inspection& inspection) {
    if (inspection.Detection.Layout != RomLayout::PartitionImage) return nullptr;
    if (const PartitionFiles* system = inspection.System()) return system;
    return PartitionNamed(inspection.Detection, "super");
}

// The package's own files for the system partition, in the order a line names them.
std::vector<std::string> PartitionEntries(const RomDetection& detection) {
    std::vector<std::string> names;
    if (detection.Layout == RomLayout::Payload) {
        names = {detection.Payload, detection.PayloadProperties};
    } else if (const PartitionFiles* system = SystemFiles(detection)) {
        for (const auto* name :
             {&system->TransferList, &system->NewData, &system->PatchData, &system->Image}) {
            if (!name->empty()) names.push_back(*name);
        }
        if (detection.Layout == RomLayout::TransferList && !detection.OpList.empty()) {
            names.push_back(detection.OpList);
        }
    } else {
        for (const auto& files : detection.Partitions) {
            for (const auto* name : {&files.TransferList, &files.NewData, &files.Image}) {
                if (!name->empty()) names.push_back(*name);
            }
        }
    }
    return names;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

JobEvent RomEvent(JobEventKind kind, const std::string& romName, const RomDetection& detection,
                  ImageFormat format) {
    JobEvent event{kind, romName};
    event.Layout = detection.Layout;
    event.Format = format;
    event.Detail = JoinNames(PartitionEntries(detection));
    return event;
}

void ReportUnsupported(JobEventSink& sink, const std::string& romName,
                       const RomDetection& detection, ImageFormat format, int apps) {
    JobEvent event = RomEvent(JobEventKind::BlockRomUnsupported, romName, detection, format);
    event.Apps = apps;
    sink.Report(event);
}

// What the job and the scan work on: the system partition's transfer list, or a partition
// image to look into.
struct Target {
    bool TransferList = false;
    const PartitionFiles* Image = nullptr;  // when not a transfer list
};

// nullopt, told as a kind that cannot be handled, when the package has neither.
std::optional<Target> FindTarget(const Inspection& inspection, const std::string& romName,
                                 JobEventSink& sink) {
    const Target target{inspection.Detection.Layout == RomLayout::TransferList,
                        ImageToInspect(inspection)};
    if (!(target.TransferList && inspection.System()) && target.Image == nullptr) {
        ReportUnsupported(sink, romName, inspection.Detection, ImageFormat::Unknown, -1);
        return std::nullopt;
    }
    return target;
}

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
            JobEvent{.Kind = JobEventKind::RomProgress, .Subject = romName_, .Index = percent});
    }

    JobEventSink& sink_;
    std::string romName_;
    int last_ = -1;
};

void ReportStep(JobEventSink& sink, const StepOutcome& step, const std::string& subject) {
    JobEvent event{step.Ok() ? JobEventKind::ImageStepDone : JobEventKind::ImageStepFailed,
                   subject};
    event.Step = step.Step;
    event.Problem = step.Failure;
    event.Detail = step.Detail;
    event.NeedBytes = step.NeedBytes;
    event.FreeBytes = step.FreeBytes;
    sink.Report(event);
}

// A run of the archiver as a step. One that never started is told as such.
void ReportArchiverStep(JobEventSink& sink, const Workspace& workspace, BlockStep stepKind,
                        const std::string& subject, const RunResult& run,
                        const std::string& detail) {
    if (!run.Started && !run.Stopped) {
        sink.Report({JobEventKind::ArchiverNotStarted, workspace.ArchiverPath});
        return;
    }
    JobEvent event{run.Succeeded() ? JobEventKind::ImageStepDone : JobEventKind::ImageStepFailed,
                   subject};
    event.Step = stepKind;
    event.Detail = detail;
    if (!run.Succeeded()) {
        event.Problem = run.Stopped ? BlockFailure::Stopped : BlockFailure::ArchiverFailed;
        event.ExitCode = run.ExitCode;
        event.Reason = ArchiverWords(run);
    }
    sink.Report(event);
}

// Takes the named entries out into folder. True when the archiver made every one of them.
bool Extract(const Workspace& workspace, const std::string& romPath, const std::string& folder,
             const std::vector<std::string>& names, JobEventSink& sink, StopSignal* stop,
             bool reportSuccess) {
    const RunResult run = ExtractEntries(workspace, romPath, folder, names, stop);
    bool made = run.Succeeded();
    for (const auto& name : names) made = made && IsPlainFile(folder + name);
    RunResult told = run;
    if (run.Succeeded() && !made) told.ExitCode = 2;  // an entry it did not make
    // A stop is the job's to tell.
    if (!run.Stopped && (!told.Succeeded() || reportSuccess)) {
        ReportArchiverStep(sink, workspace, BlockStep::Extract, FileNamePart(romPath), told,
                           JoinNames(names));
    }
    return made;
}

// The files the job staged for the packages, by where they go.
Ext4Changes StagedChanges(const std::string& stageRoot, const JobInputs& inputs) {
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
    const auto& fromApplications = inputs.ApplicationLibraries;
    for (const auto& path : filesIn(stageRoot + "system/lib/")) {
        const bool fromApplication = std::find(fromApplications.begin(), fromApplications.end(),
                                               path) != fromApplications.end();
        (fromApplication ? changes.ApplicationLibs : changes.Libs).push_back(path);
    }
    return changes;
}

// The removals the image can carry out, each with the entry it came from. Entries that name
// no application are told and left out.
std::map<std::string, std::string> ImageRemovals(const JobInputs& inputs,
                                                 std::vector<std::string>& removals,
                                                 JobEventSink& sink) {
    std::map<std::string, std::string> entryOf;
    if (!inputs.RemovalWanted) return entryOf;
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

// Hands each step of the image's change on as an event, with the user's own entry for a
// removal.
StepHandler StepReporter(JobEventSink& sink, const std::map<std::string, std::string>& entryOf) {
    return [&sink, &entryOf](const StepOutcome& step) {
        if (step.Failure == BlockFailure::Stopped) return;  // the job tells of its stop
        if (step.Failure == BlockFailure::KeptRomLibrary) {
            sink.Report({.Kind = JobEventKind::LibraryKeptFromRom, .Subject = step.Item});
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
bool WritePackage(const Workspace& workspace, const std::string& romPath,
                  const std::string& outputPath, const std::string& folder,
                  const std::vector<std::string>& names, bool store, JobEventSink& sink,
                  const PercentHandler& onPercent, StopSignal* stop) {
    const std::string partial = TemporaryNameBeside(outputPath);
    const RunResult run = RunArchiver(
        workspace, WritePackageArguments(romPath, partial, names, store), folder, stop, onPercent);
    bool placed = run.Succeeded() && IsRegularFile(partial);
    if (placed) placed = RenameReplacing(partial, outputPath);
    RemoveWorkingFiles(partial);
    if (!run.Stopped) {
        RunResult told = run;
        if (run.Succeeded() && !placed) told.ExitCode = 2;
        ReportArchiverStep(sink, workspace, BlockStep::WritePackage, FileNamePart(outputPath), told,
                           JoinNames(names));
    }
    return placed;
}

bool SameAsOutput(const Workspace& workspace, const std::string& romPath,
                  const std::string& outputName, JobEventSink& sink) {
    if (!SameFile(romPath, workspace.OutputFolder() + outputName)) return false;
    sink.Report({JobEventKind::RomIsItsOwnOutput, FileNamePart(romPath)});
    return true;
}

bool RebuildTransferList(const Workspace& workspace, const Inspection& inspection,
                         const ScratchFolder& scratch, const JobInputs& inputs,
                         const std::string& stageRoot, const std::string& romPath,
                         const std::string& outputName, JobEventSink& sink, RomPercent& percent,
                         StopSignal* stop) {
    const std::string romName = FileNamePart(romPath);
    const RomDetection& detection = inspection.Detection;
    const std::vector<std::string> names = PartitionEntries(detection);
    const std::string in = scratch.Path() + "in/";
    const std::string out = scratch.Path() + "out/";
    if (!MakeFolder(in) || !MakeFolder(out)) {
        sink.Report({JobEventKind::WorkFolderNotMade, scratch.Path()});
        return false;
    }
    if (!Extract(workspace, romPath, in, names, sink, stop, true)) return false;

    BlockRebuildRequest request;
    request.InputFolder = in;
    request.OutputFolder = out;
    request.WorkFolder = scratch.Path();
    request.Changes = StagedChanges(stageRoot, inputs);
    const auto entryOf = ImageRemovals(inputs, request.Changes.Removals, sink);
    request.Stop = stop;
    request.OnStep = StepReporter(sink, entryOf);
    request.OnPercent = percent.Part(0, 80);
    const BlockRebuildResult result = RebuildBlockImage(request);
    if (!result.Succeeded) {
        // An image of another file system was read but cannot be changed: say what it is.
        const bool otherFormat = !result.Steps.empty() &&
                                 result.Steps.back().Step == BlockStep::OpenFileSystem &&
                                 result.Steps.back().Failure == BlockFailure::NotExt4;
        if (otherFormat && result.Format != ImageFormat::Ext4) {
            ReportUnsupported(sink, romName, detection, result.Format, -1);
        }
        return false;
    }
    std::vector<std::string> written;
    for (const auto& path : result.Written) written.push_back(FileNamePart(path));
    const bool store = std::any_of(written.begin(), written.end(), [](const std::string& name) {
        return name.size() > 3 && name.compare(name.size() - 3, 3, ".br") == 0;
    });
    if (!WritePackage(workspace, romPath, workspace.OutputFolder() + outputName, out, written,
                      store, sink, percent.Part(80, 100), stop)) {
        return false;
    }
    sink.Report({JobEventKind::VerifiedBootWarning, romName});
    return true;
}

// The system image of a partition-image package, taken out and, when sparse, expanded.
struct SystemImage {
    bool Ok = false;
    std::string Path;                          // the plain image
    ImageFormat Outer = ImageFormat::Unknown;  // as the package carries it
    ImageFormat Inner = ImageFormat::Unknown;  // of the plain image
    // What a line calls it: a sparse image by its content when that is a super image.
    ImageFormat Told() const { return Inner == ImageFormat::Super ? Inner : Outer; }
};

SystemImage TakeOutSystemImage(const Workspace& workspace, const PartitionFiles& system,
                               const ScratchFolder& scratch, const std::string& romPath,
                               JobEventSink& sink, StopSignal* stop, bool reportSuccess) {
    SystemImage image;
    const std::string in = scratch.Path() + "in/";
    if (!MakeFolder(in)) return image;
    if (!Extract(workspace, romPath, in, {system.Image}, sink, stop, reportSuccess)) return image;
    image.Path = in + system.Image;
    image.Outer = DetectImageFileFormat(image.Path);
    image.Inner = image.Outer;
    if (image.Outer == ImageFormat::Sparse) {
        const std::string expanded = scratch.Path() + "expanded.img";
        // The package names no size for a partition image: the cap and the disk bound it.
        const ImageStatus status =
            ExpandSparseImage(image.Path, expanded, stop, BoundFor(std::nullopt, scratch.Path()));
        RemoveFile(image.Path);
        StepOutcome unpack{BlockStep::Unpack, FailureFor(status), system.Name, {}};
        if (!unpack.Ok() || reportSuccess) {
            if (unpack.Failure != BlockFailure::Stopped) ReportStep(sink, unpack, system.Name);
        }
        if (!unpack.Ok()) return image;
        image.Path = expanded;
        image.Inner = DetectImageFileFormat(expanded);
    }
    image.Ok = true;
    return image;
}

int CountApps(const SystemImage& image, StopSignal* stop) {
    if (image.Inner != ImageFormat::Ext4 && image.Inner != ImageFormat::Erofs) return -1;
    const ImageApps apps = ListImageApps(image.Path, image.Inner, stop);
    return apps.Ok() ? static_cast<int>(apps.Apps.size()) : -1;
}

bool RebuildExt4Image(const Workspace& workspace, const Inspection& inspection,
                      const SystemImage& image, const JobInputs& inputs,
                      const std::string& stageRoot, const std::string& romPath,
                      const std::string& outputName, JobEventSink& sink, RomPercent& percent,
                      StopSignal* stop) {
    Ext4Changes changes = StagedChanges(stageRoot, inputs);
    const auto entryOf = ImageRemovals(inputs, changes.Removals, sink);
    std::vector<StepOutcome> steps;
    if (!ModifyExt4Image(image.Path, changes, stop, steps, StepReporter(sink, entryOf))) {
        return false;
    }
    const std::string name = inspection.System()->Image;
    // Changed in place, the image tells no percentage: the package's write tells it all.
    if (!WritePackage(workspace, romPath, workspace.OutputFolder() + outputName,
                      FolderPart(image.Path), {name}, false, sink, percent.Part(0, 100), stop)) {
        return false;
    }
    sink.Report({JobEventKind::VerifiedBootWarning, FileNamePart(romPath)});
    return true;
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

std::optional<bool> RebuildBlockRom(const Workspace& workspace, const std::string& workFolder,
                                    const JobInputs& inputs, const std::string& stageRoot,
                                    const std::string& romPath, const std::string& outputName,
                                    const RomContents& contents, JobEventSink& sink,
                                    StopSignal* stop) {
    const Inspection inspection = InspectContents(contents);
    if (!inspection.BlockBased()) return std::nullopt;
    ScratchFolder scratch(workFolder);
    if (!scratch.Ready()) {
        sink.Report({JobEventKind::WorkFolderNotMade, workFolder});
        return false;
    }
    const RomDetection& detection = inspection.Detection;
    const std::string romName = FileNamePart(romPath);
    const auto target = FindTarget(inspection, romName, sink);
    if (!target) return false;
    RomPercent percent(sink, romName);
    if (target->TransferList) {
        sink.Report(
            RomEvent(JobEventKind::BlockRomFound, romName, detection, ImageFormat::Unknown));
        if (SameAsOutput(workspace, romPath, outputName, sink)) return false;
        return RebuildTransferList(workspace, inspection, scratch, inputs, stageRoot, romPath,
                                   outputName, sink, percent, stop);
    }
    // A partition image: what it is shows only in its first bytes.
    const SystemImage image =
        TakeOutSystemImage(workspace, *target->Image, scratch, romPath, sink, stop, true);
    if (!image.Ok) return false;
    if (image.Outer == ImageFormat::Ext4 && target->Image == inspection.System()) {
        sink.Report(RomEvent(JobEventKind::BlockRomFound, romName, detection, ImageFormat::Ext4));
        if (SameAsOutput(workspace, romPath, outputName, sink)) return false;
        return RebuildExt4Image(workspace, inspection, image, inputs, stageRoot, romPath,
                                outputName, sink, percent, stop);
    }
    // Sparse, super, EROFS: told with the number of applications where they can be read.
    JobEvent event = RomEvent(JobEventKind::BlockRomUnsupported, romName, detection, image.Told());
    event.Apps = CountApps(image, stop);
    if (Stopped(stop)) return false;
    sink.Report(event);
    return false;
}

std::optional<bool> ScanBlockRom(const Workspace& workspace, const std::string& workFolder,
                                 const std::string& romPath, JobEventSink& sink, StopSignal* stop) {
    ScratchFolder scratch(workFolder);
    if (!scratch.Ready()) return std::nullopt;
    auto inspection = Inspect(workspace, romPath, stop);
    if (!inspection || !inspection->BlockBased()) return std::nullopt;
    const RomDetection& detection = inspection->Detection;
    const std::string romName = FileNamePart(romPath);
    const auto target = FindTarget(*inspection, romName, sink);
    if (!target) return false;

    std::vector<AppEntry> apps;
    std::string root;
    ImageFormat format = ImageFormat::Unknown;
    if (target->TransferList) {
        const std::string in = scratch.Path() + "in/";
        if (!MakeFolder(in) ||
            !Extract(workspace, romPath, in, PartitionEntries(detection), sink, stop, false)) {
            return false;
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
        if (Stopped(stop)) return false;
        format = scanned.Format;
        if (!scanned.Succeeded) {
            // An image that unpacked but holds no file system the tools can read.
            if (!scanned.Steps.empty() && scanned.Steps.back().Failure == BlockFailure::NotExt4) {
                ReportUnsupported(sink, romName, detection, format, -1);
            }
            return false;
        }
        apps = std::move(scanned.Apps);
        root = scanned.Root;
        JobEvent event = RomEvent(format == ImageFormat::Ext4 ? JobEventKind::BlockRomFound
                                                              : JobEventKind::BlockRomUnsupported,
                                  romName, detection, format);
        event.Apps = static_cast<int>(apps.size());
        sink.Report(event);
    } else {
        const SystemImage image =
            TakeOutSystemImage(workspace, *target->Image, scratch, romPath, sink, stop, false);
        if (!image.Ok) return false;
        ImageApps listed = ListImageApps(image.Path, image.Inner, stop);
        if (Stopped(stop)) return false;
        if (listed.Ok()) {
            apps = std::move(listed.Apps);
            root = listed.Root;
        }
        const bool rebuildable =
            image.Outer == ImageFormat::Ext4 && target->Image == inspection->System();
        JobEvent event =
            RomEvent(rebuildable ? JobEventKind::BlockRomFound : JobEventKind::BlockRomUnsupported,
                     romName, detection, image.Told());
        event.Apps = listed.Ok() ? static_cast<int>(apps.size()) : -1;
        sink.Report(event);
        if (!listed.Ok()) return false;
    }
    for (const auto& app : apps) {
        const std::string path = DeviceAppPath(app, root);
        sink.Report({JobEventKind::ScanItem, path});
    }
    return true;
}

}  // namespace tolvin::block
