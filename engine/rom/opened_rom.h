#pragma once

#include <optional>
#include <string>

#include "engine/archive/rom_check.h"
#include "engine/archive/rom_contents.h"
#include "engine/os/workspace.h"
#include "engine/rom/rom_layout.h"

namespace tolvin {

class JobEventSink;
class StopSignal;

// A ROM package as its one listing showed it: its files and what kind of package it is. The
// job and the scan both start from one of these, so a package is listed once and its kind is
// decided in one place.
class OpenedRom {
public:
    OpenedRom(std::string path, RomContents contents);

    const std::string& Path() const { return path_; }
    const std::string& Name() const { return name_; }  // the file name, for lines
    const RomContents& Contents() const { return contents_; }
    const block::RomDetection& Detection() const { return detection_; }
    // The system partition is an image (a transfer list, a partition image, a payload), not
    // a system/ folder: its applications live inside the image.
    bool BlockBased() const;

private:
    std::string path_;
    std::string name_;
    RomContents contents_;
    block::RomDetection detection_;
};

struct RomOpening {
    RomCheck Check = RomCheck::Stopped;
    std::string Reason;  // why it is Unreadable or Damaged, in the system's or archiver's words
    std::optional<OpenedRom> Rom;  // when the listing ran to its end (Supported, NotSupported)
};

// Lists romPath once and checks it.
RomOpening OpenRom(const Workspace& workspace, const std::string& romPath, StopSignal* stop);

// Tells why an opening cannot be worked on, one line per kind of fault (nothing for a stop,
// which is the caller's to tell). True when the package is a supported ROM.
bool ReportOpening(const RomOpening& opening, const Workspace& workspace,
                   const std::string& romPath, JobEventSink& sink);

}  // namespace tolvin
