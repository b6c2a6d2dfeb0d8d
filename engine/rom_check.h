#pragma once

#include <string>

#include "engine/rom_contents.h"
#include "engine/workspace.h"

namespace tolvin {

class StopSignal;

enum class RomCheck {
    Supported,      // listed in full, and a file entry is the manifest
    NotSupported,   // listed in full, without the manifest
    ListingFailed,  // not an archive, damaged, unreadable, or the archiver could not run
    Stopped,        // a stop ended the listing
};

// Whether romPath is a ROM package the program supports: the archiver's listing of it shows
// the manifest entry. Only a listing that ran to its end counts.
// When contents is given, it receives the package's files, for the rebuild to plan with.
RomCheck CheckRomPackage(const Workspace& workspace, const std::string& romPath,
                         StopSignal* stop = nullptr, RomContents* contents = nullptr);

}  // namespace tolvin
