#pragma once

#include <string>
#include <vector>

#include "engine/archive/rom_contents.h"
#include "engine/os/workspace.h"
#include "engine/rom/job_events.h"
#include "engine/rom/job_inputs.h"

namespace tolvin {

class NativeLibraries;
class OpenedRom;
class StopSignal;

// What a job does to each ROM package around its rebuild, for ROM builders: the removal list
// resolved against this ROM's listing, the native libraries of the added applications for
// this ROM's ABI, and the check of the new package. Lives while one ROM is processed; the
// libraries it put into the staged tree leave it again with the object.
class RomExtras {
public:
    RomExtras(const Workspace& workspace, const JobInputs& inputs, NativeLibraries& libraries,
              std::string stageRoot, JobEventSink& sink, StopSignal* stop);
    ~RomExtras();
    RomExtras(const RomExtras&) = delete;
    RomExtras& operator=(const RomExtras&) = delete;

    // Applies the removal list to the ROM's files as its check listed them, reports the list
    // entries it lacks and stages the libraries for its ABI. False when a stop came.
    bool Prepare(const OpenedRom& rom);

    // The inputs of this ROM's rebuild: the chosen removals and the list's, for this ROM.
    const JobInputs& Inputs() const { return inputs_; }
    // Where the rebuild reports: on to the job's sink, remembering what it removed.
    JobEventSink& RebuildSink() { return recorder_; }

    // Checks the new package when the job asks for it and reports the line.
    // listed: the new package's entries when its rebuild listed them already.
    void CheckOutput(const std::string& outputPath, const std::string& outputName,
                     const std::vector<ArchiveEntry>* listed = nullptr);

private:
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
    NativeLibraries& libraries_;
    std::string stageRoot_;
    JobEventSink& sink_;
    StopSignal* stop_;
    RemovalRecorder recorder_;
    const OpenedRom* rom_ = nullptr;
    std::vector<std::string> placedLibraries_;
};

}  // namespace tolvin
