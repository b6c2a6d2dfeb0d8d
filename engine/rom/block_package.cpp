/*
 * Works out which entries of an opened ROM package hold the system partition, has the archiver
 * take entries out, and turns step results into events for the job's sink. FindTarget picks a
 * transfer list or a partition image from the detection, or reports the package as unsupported.
 * Extract runs the archiver, checks on disk what it made, and passes the result to
 * ReportArchiverStep. No state is kept between calls; a ScratchFolder owns its folder on disk for
 * as long as the object lives.
 */
#include "engine/rom/block_package.h"

#include <sys/stat.h>

#include "engine/archive/archive_reading.h"
#include "engine/archive/archiver_run.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/rom/job_events.h"

namespace tolvin::block {

namespace {

// lstat looks at the path itself, so a symbolic link fails here even when it leads to a regular
// file. A missing path fails too.
bool IsPlainFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The pointer goes into detection.Partitions, so it holds only while that detection lives and its
// list is unchanged. With duplicate names the first one wins.
const PartitionFiles* PartitionNamed(const RomDetection& detection, const std::string& name) {
    for (const auto& files : detection.Partitions) {
        if (files.Name == name) return &files;
    }
    return nullptr;
}

const PartitionFiles* ImageToInspect(const RomDetection& detection) {
    if (detection.Layout != RomLayout::PartitionImage) return nullptr;
    if (const PartitionFiles* system = SystemFiles(detection)) return system;
    return PartitionNamed(detection, "super");
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& parent) : path_(MakeUniqueFolder(parent, "rom-")) {}

// An empty path means no folder was made, so there is nothing to remove.
ScratchFolder::~ScratchFolder() {
    if (!path_.empty()) RemoveTree(path_);
}

const PartitionFiles* SystemFiles(const RomDetection& detection) {
    return PartitionNamed(detection, "system");
}

std::optional<Target> FindTarget(const OpenedRom& rom, JobEventSink& sink) {
    const RomDetection& detection = rom.Detection();
    const Target target{detection.Layout == RomLayout::TransferList, ImageToInspect(detection)};
    // A transfer-list layout without a system partition is refused here as well, since
    // ImageToInspect gives null for every layout but PartitionImage.
    if (!(target.TransferList && SystemFiles(detection)) && target.Image == nullptr) {
        ReportUnsupported(sink, rom, ImageFormat::Unknown, -1);
        return std::nullopt;
    }
    return target;
}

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
        // Without a system partition, the files of every partition found are named instead, so a
        // package with only "super" still lists its image.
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
    // The separator depends on the text so far: "a" and "b" give "a, b", while an empty first name
    // leaves no leading comma.
    for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

JobEvent RomEvent(JobEventKind kind, const OpenedRom& rom, ImageFormat format) {
    JobEvent event{kind, rom.Name()};
    event.Layout = rom.Detection().Layout;
    event.Format = format;
    event.Detail = JoinNames(PartitionEntries(rom.Detection()));
    return event;
}

void ReportUnsupported(JobEventSink& sink, const OpenedRom& rom, ImageFormat format, int apps) {
    JobEvent event = RomEvent(JobEventKind::BlockRomUnsupported, rom, format);
    event.Apps = apps;
    sink.Report(event);
}

void ReportStep(JobEventSink& sink, const StepOutcome& step, const std::string& subject) {
    JobEvent event{step.Ok() ? JobEventKind::ImageStepDone : JobEventKind::ImageStepFailed,
                   subject};
    event.Step = step.Step;
    event.Problem = step.Failure;
    event.Detail = step.Detail;
    event.NeedBytes = step.NeedBytes;
    event.FreeBytes = step.FreeBytes;
    event.LimitBytes = step.LimitBytes;
    event.MissingBytes = step.MissingBytes;
    sink.Report(event);
}

void ReportArchiverStep(JobEventSink& sink, const Workspace& workspace, BlockStep stepKind,
                        const std::string& subject, const RunResult& run,
                        const std::string& detail) {
    // A run stopped before it started is not told as a missing start; it goes on below as a failed
    // step with the Stopped problem.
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

bool Extract(const Workspace& workspace, const std::string& romPath, const std::string& folder,
             const std::vector<std::string>& names, JobEventSink& sink, StopSignal* stop,
             bool reportSuccess) {
    const RunResult run = ExtractEntries(workspace, romPath, folder, names, stop);
    bool made = run.Succeeded();
    // The names are appended directly, so folder must end with "/". One missing entry makes the
    // whole result false.
    for (const auto& name : names) made = made && IsPlainFile(folder + name);
    // The exit code is changed in a copy, so the tests on run still see what the archiver itself
    // returned.
    RunResult told = run;
    if (run.Succeeded() && !made) told.ExitCode = 2;  // an entry it did not make
    // A stop is the job's to tell.
    if (!run.Stopped && (!told.Succeeded() || reportSuccess)) {
        ReportArchiverStep(sink, workspace, BlockStep::Extract, FileNamePart(romPath), told,
                           JoinNames(names));
    }
    return made;
}

}  // namespace tolvin::block
