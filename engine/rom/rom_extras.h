#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/archive/rom_contents.h"
#include "engine/os/workspace.h"
#include "engine/rom/job_events.h"
#include "engine/rom/job_inputs.h"

namespace tolvin {

class AddedApplications;
struct DeviceFacts;
struct DeviceFile;
class OpenedRom;
class StopSignal;

// What a job does to each ROM package around its rebuild, for ROM builders: the removal list
// resolved against this ROM's listing, the files its device needs beside the added
// applications (their libraries for its ABIs, privileged permission files), and the check of
// the new package. Lives while one ROM is processed; the files it put into the staged tree
// leave it again with the object.
class RomExtras {
public:
    // workFolder: scratch room of the job's own, ends with "/".
    RomExtras(const Workspace& workspace, const JobInputs& inputs, AddedApplications& apps,
              std::string stageRoot, std::string workFolder, JobEventSink& sink, StopSignal* stop);
    ~RomExtras();
    RomExtras(const RomExtras&) = delete;
    RomExtras& operator=(const RomExtras&) = delete;

    // Applies the removal list to the ROM's files as its check listed them, reports the list
    // entries it lacks and, for a package of files, stages what its device needs. False when
    // a stop came.
    bool Prepare(const OpenedRom& rom);

    // For an image-based ROM: the files its device needs, once its image says which device
    // that is, with their lines.
    std::vector<DeviceFile> FilesForImage(const DeviceFacts& device);

    // The inputs of this ROM's rebuild: the chosen removals and the list's, for this ROM.
    const JobInputs& Inputs() const { return inputs_; }
    // Where the rebuild reports: on to the job's sink, remembering what it removed.
    JobEventSink& RebuildSink() { return recorder_; }

    // Checks the new package when the job asks for it and reports the line.
    // listed: the new package's entries when its rebuild listed them already.
    void CheckOutput(const std::string& outputPath, const std::string& outputName,
                     const std::vector<ArchiveEntry>* listed = nullptr);

private:
    void StageDeviceFiles(const OpenedRom& rom);
    std::optional<std::string> FrameworkResOf(const OpenedRom& rom);

    class RemovalRecorder final : public JobEventSink {
    public:
        explicit RemovalRecorder(JobEventSink& next) : next_(next) {}
        void Report(const JobEvent& event) override;
        std::vector<std::string> Removed;

    private:
        JobEventSink& next_;
    };

    const Workspace& workspace_;
    JobInputs inputs_;
    AddedApplications& apps_;
    std::string stageRoot_;
    std::string workFolder_;
    JobEventSink& sink_;
    StopSignal* stop_;
    RemovalRecorder recorder_;
    const OpenedRom* rom_ = nullptr;
    std::vector<std::string> placedFiles_;
    std::vector<std::string> madeFolders_;
};

}  // namespace tolvin
