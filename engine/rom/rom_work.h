#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/archive/listing_parser.h"
#include "engine/os/stop_signal.h"
#include "engine/os/workspace.h"
#include "engine/rom/added_apps.h"
#include "engine/rom/job_inputs.h"
#include "engine/rom/opened_rom.h"

namespace tolvin {

class JobEventSink;

// What a rebuild changed, as the proof of install holds the new package to it.
struct RebuildChanges {
    // File-based: package entries put in (with the staged file each came from) and taken out
    // (a folder's name takes everything below it).
    std::map<std::string, std::string> AddedEntries;  // entry -> staged file
    std::vector<std::string> RemovedEntries;
    // Image-based: paths on the device.
    std::vector<std::string> AddedPaths;
    std::vector<std::string> RemovedPaths;
};

// Asked with the finished new package before it replaces the output, with its entries when
// the rebuild listed them already; false keeps the new package out and an earlier output as
// it was.
using PlacingCheck =
    std::function<bool(const std::string& newPackage, const std::vector<ArchiveEntry>* listing)>;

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
    // Filled by the rebuild with what it changed, when given.
    RebuildChanges* Changes = nullptr;
    PlacingCheck BeforePlacing{};
    // Told of the source's image of a partition the rebuild unpacked, before it is changed.
    std::function<void(const std::string& partition, const std::string& imagePath)>
        OnSourceImage{};

    std::string OutputPath() const { return Space.OutputFolder() + OutputName; }
    bool Stopped() const { return Stop != nullptr && Stop->StopRequested(); }
};

}  // namespace tolvin
