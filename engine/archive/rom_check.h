#pragma once

#include <string>

#include "engine/archive/rom_contents.h"
#include "engine/os/workspace.h"

namespace tolvin {

class StopSignal;

// What the check found; each says something different to the user, so each has its own line.
enum class RomCheck {
    Supported,        // listed in full, and a file entry is the manifest
    NotSupported,     // listed in full, without the manifest
    Unreadable,       // the file cannot be opened for reading; the reason: the system's words
    ArchiverMissing,  // the archiver could not be started
    NotAnArchive,     // the archiver cannot open it as an archive
    Damaged,          // opened, but the archiver found faults; the reason: its own words
    Stopped,          // a stop ended the listing
};

// Whether romPath is a ROM package the program supports: the archiver's listing of it shows
// the manifest entry. Only a listing that ran to its end counts.
// When contents is given, it receives the package's files, for the rebuild to plan with; when
// reason is given, it receives what made a package Unreadable or Damaged.
RomCheck CheckRomPackage(const Workspace& workspace, const std::string& romPath,
                         StopSignal* stop = nullptr, RomContents* contents = nullptr,
                         std::string* reason = nullptr);

}  // namespace tolvin
