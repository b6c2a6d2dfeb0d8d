#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/archive/listing_parser.h"
#include "engine/install/edify_eval.h"
#include "engine/install/installed_files.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::install {

class PackageFiles;

// A package installed the way recovery installs it, on this computer: its updater-script run
// over a tree of the files it writes (each with the owner, mode, capabilities and label the
// script gives it) and over image files for the partitions it writes block by block.

enum class InstallState {
    Installed,    // the script ran to its end
    Failed,       // it stopped: Failure says where and why
    NotEmulated,  // it cannot be run here: NotEmulated says why
};

// Why a package's install cannot be run on a computer.
enum class NotEmulatedReason {
    None,
    Payload,            // an A/B package: payload.bin is applied by update_engine
    NoUpdateBinary,     // nothing recovery would run
    ShellInstaller,     // its update-binary is a shell script, not the script interpreter
    NoUpdaterScript,    // an interpreter with no script to run
    ScriptUnreadable,   // the script is too large, cannot be taken out, or is no script
    OtherFileSystem,    // a partition it writes holds no ext4 file system to read
};

// What the install did not do as a phone would, said rather than guessed: a program of its own
// or a patch it applies, a check that asks about the phone.
struct InstallNote {
    enum class Kind { ProgramSkipped, PatchSkipped, DeviceCheck, NotApplied };
    Kind What = Kind::ProgramSkipped;
    int Line = 0;
    std::string Command;  // the function called
    std::string Detail;   // the program, the file patched, the properties asked about
};

struct InstallRun {
    InstallState State = InstallState::Installed;
    NotEmulatedReason NotEmulated = NotEmulatedReason::None;
    std::string NotEmulatedDetail;  // the script's problem, the interpreter's first line
    edify::Outcome Failure;         // Failed: the line, the command, the path and why
    std::vector<InstallNote> Notes;
    InstalledFiles Files;  // what the script's file functions left, by path on the device
    // The image file each partition written block by block was written into.
    std::map<std::string, std::string> Images;
    // Partitions written whole from an entry (a boot image, a plain system image), and the
    // entry; their images are in Images too.
    std::map<std::string, std::string> RawWrites;
    // Logical partitions and their sizes, as update_dynamic_partitions left them.
    std::map<std::string, std::uint64_t> LogicalSizes;
    int RangeChecks = 0;  // range_sha1 hashes taken of written partitions
    // Partitions the script writes whose content is known already (RecoveryRequest's
    // KnownPartitions): left unwritten here.
    std::set<std::string> KnownPartitions;
};

struct RecoveryRequest {
    PackageFiles* Package = nullptr;
    std::string ImageFolder;  // where partition images are made; ends with "/"
    StopSignal* Stop = nullptr;
    // Partitions whose content, as this package writes them, the caller has already: writing
    // them is checked (the list must be one recovery runs) but not done again.
    std::set<std::string> KnownPartitions{};
    // Entries whose bytes alone say all there is to compare of a partition written whole from
    // them (the same in the package compared with): such a partition is not taken out, and
    // stands among the files as its entry.
    std::function<bool(const ArchiveEntry& entry)> KnownByEntry{};
};

// Runs the package's install. A check that asks about the phone (getprop of any property)
// cannot be answered here: when it fails, it is noted and the install goes on.
InstallRun EmulateInstall(const RecoveryRequest& request);

// The shell's mark at the start of an update-binary that is a script, not an interpreter.
bool IsShellScript(std::string_view head);

}  // namespace tolvin::install
