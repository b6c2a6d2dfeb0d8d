#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/os/stop_signal.h"
#include "engine/os/workspace.h"
#include "engine/rom/added_apps.h"
#include "engine/rom/job_inputs.h"
#include "engine/rom/opened_rom.h"

namespace tolvin {

class JobEventSink;

// Everything one ROM's rebuild works with: the package as it was opened, this ROM's inputs,
// where the job staged the packages, a work folder of its own, the output's name, and where
// it reports. The job fills one per ROM; the rebuilds read it and change nothing in it.
struct RomWork {
    const Workspace& Space;
    const OpenedRom& Rom;
    const JobInputs& Inputs;  // this ROM's: the removal list already resolved against it
    std::string StageRoot;    // holds system/app, system/priv-app, system/lib; ends with "/"
    std::string WorkFolder;   // scratch room below the job's work area; ends with "/"
    std::string OutputName;   // the new package's name in NewRom
    JobEventSink& Sink;
    StopSignal* Stop = nullptr;
    // For a ROM whose system partition is an image: the files its device needs beside the
    // added applications, asked for once the image tells which device that is.
    std::function<std::vector<DeviceFile>(const DeviceFacts&)> DeviceFiles{};

    std::string OutputPath() const { return Space.OutputFolder() + OutputName; }
    bool Stopped() const { return Stop != nullptr && Stop->StopRequested(); }
};

}  // namespace tolvin
