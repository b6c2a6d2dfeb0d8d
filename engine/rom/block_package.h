#pragma once

#include <string>
#include <vector>

#include "engine/image/block_steps.h"
#include "engine/os/process_runner.h"
#include "engine/rom/block_rebuild.h"
#include "engine/rom/opened_rom.h"
#include "engine/rom/rom_layout.h"

namespace tolvin {
class JobEventSink;
struct JobEvent;
enum class JobEventKind;
}  // namespace tolvin

// What the job and the scan share when they take a block-based package apart: which files in
// the package hold the system partition, taking them out, and telling each step as a line.
namespace tolvin::block {

// A folder of its own below the caller's work folder, removed with everything in it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& parent);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool Ready() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }  // ends with "/"

private:
    std::string path_;
};

const PartitionFiles* SystemFiles(const RomDetection& detection);

// What the job and the scan work on: the system partition's transfer list, or a partition
// image to look into (the system partition's, else a super image that holds it).
struct Target {
    bool TransferList = false;
    const PartitionFiles* Image = nullptr;  // when not a transfer list
};
// nullopt, told as a kind that cannot be handled, when the package has neither.
std::optional<Target> FindTarget(const OpenedRom& rom, JobEventSink& sink);

// The package's own files for the system partition, in the order a line names them.
std::vector<std::string> PartitionEntries(const RomDetection& detection);

JobEvent RomEvent(JobEventKind kind, const OpenedRom& rom, ImageFormat format);
void ReportUnsupported(JobEventSink& sink, const OpenedRom& rom, ImageFormat format, int apps);
void ReportStep(JobEventSink& sink, const StepOutcome& step, const std::string& subject);
// A run of the archiver as a step. One that never started is told as such.
void ReportArchiverStep(JobEventSink& sink, const Workspace& workspace, BlockStep stepKind,
                        const std::string& subject, const RunResult& run,
                        const std::string& detail);

// Takes the named entries out into folder. True when the archiver made every one of them, as
// plain files (a link entry could point anywhere).
bool Extract(const Workspace& workspace, const std::string& romPath, const std::string& folder,
             const std::vector<std::string>& names, JobEventSink& sink, StopSignal* stop,
             bool reportSuccess);

std::string JoinNames(const std::vector<std::string>& names);

}  // namespace tolvin::block
