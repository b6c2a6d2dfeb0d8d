#pragma once

#include <string>
#include <vector>

#include "engine/block/ext4_image.h"
#include "engine/block/rom_layout.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

enum class BlockStep {
    ReadList,  // read and check the transfer list
    Unpack,    // .new.dat[.br] + list -> image
    OpenFileSystem,
    Unshare,       // e2fsck -E unshare_blocks on images with shared blocks
    Remove,        // one per application removed
    Add,           // one per file added
    Check,         // e2fsck -fn
    WriteBack,     // image -> list + .new.dat[.br]
    UpdateOpList,  // the partition's size in dynamic_partitions_op_list
};

enum class BlockFailure {
    None,
    MissingFiles,  // no transfer list or no .new.dat[.br] in the folder
    BadTransferList,
    Incremental,  // patch commands, or a non-empty .patch.dat: needs the old partition
    NotExt4,      // the partition holds another file system (see Format)
    DataShort,
    DataDamaged,
    NoRoomToUnshare,
    NoRoom,
    NotFound,  // an application to remove is not there
    BadName,
    SourceUnreadable,  // a file to add cannot be read
    FileSystemError,   // libext2fs or e2fsck failed; see Detail
    CheckFailed,       // e2fsck -fn found faults after the changes
    ImageTooLarge,     // data past the end of a fixed partition
    Io,
    ToolMissing,  // e2fsck could not be started
    Stopped,
};

struct StepOutcome {
    BlockStep Step = BlockStep::ReadList;
    BlockFailure Failure = BlockFailure::None;
    std::string Item;    // the application or file the step was about, if any
    std::string Detail;  // a word from the tool or library (command name, error text)
    bool Ok() const { return Failure == BlockFailure::None; }
};

// The files a caller has extracted from a block-based package into one folder.
struct BlockFiles {
    std::string TransferList;
    std::string NewData;    // .new.dat.br preferred over .new.dat
    std::string PatchData;  // empty when absent
    std::string OpList;     // dynamic_partitions_op_list, empty when absent
};
BlockFiles FindBlockFiles(const std::string& folder, const std::string& partition);

struct BlockScanRequest {
    std::string InputFolder;  // the extracted package files
    std::string WorkFolder;   // room for the unpacked image (a sparse file)
    std::string Partition = "system";
    StopSignal* Stop = nullptr;
};

struct BlockScanResult {
    bool Succeeded = false;
    std::vector<StepOutcome> Steps;
    ImageFormat Format = ImageFormat::Unknown;
    std::string Root;  // "/system" for system-as-root images
    std::vector<AppEntry> Apps;
};

// Unpacks the partition into the work folder, lists its applications and removes the image.
BlockScanResult ScanBlockImage(const BlockScanRequest& request);

struct Ext4Changes {
    std::vector<std::string> Apks;      // host paths; each goes to <root>/app/<Name>/<Name>.apk
    std::vector<std::string> Libs;      // host paths; each goes to <root>/lib/<name>
    std::vector<std::string> Removals;  // "app/<Name>" or "priv-app/<Name>" (AppEntry Group/Name)
};

// Applies the changes to an ext4 image in place: unshares its blocks when it must, removes,
// adds and checks it with e2fsck. Steps are appended to steps; false when one failed (a
// removal of an application that is not there does not count as failure).
bool ModifyExt4Image(const std::string& imagePath, const Ext4Changes& changes, StopSignal* stop,
                     std::vector<StepOutcome>& steps);

struct BlockRebuildRequest {
    std::string InputFolder;
    std::string OutputFolder;  // receives the new list, data, empty patch data and op list
    std::string WorkFolder;
    std::string Partition = "system";
    Ext4Changes Changes;
    StopSignal* Stop = nullptr;
};

struct BlockRebuildResult {
    bool Succeeded = false;
    std::vector<StepOutcome> Steps;
    std::vector<std::string> Written;  // paths of the files made in the output folder
};

// The whole round: unpack, change, check, write back. The input files are only read.
BlockRebuildResult RebuildBlockImage(const BlockRebuildRequest& request);

// The e2fsck to run: the system folders first, since /usr/sbin is not on every PATH.
std::string FindE2fsck();

}  // namespace tolvin::block
