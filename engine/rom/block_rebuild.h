#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/image/block_image.h"
#include "engine/image/block_steps.h"
#include "engine/image/ext4_image.h"
#include "engine/os/progress.h"
#include "engine/rom/added_apps.h"
#include "engine/rom/rom_layout.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

struct StepOutcome {
    BlockStep Step = BlockStep::ReadList;
    BlockFailure Failure = BlockFailure::None;
    std::string Item;    // the application or file the step was about, if any
    std::string Detail;  // a word from the tool or library (command name, error text)
    // Whether the step is a line of its own: a file added for the device (a library, a
    // permissions file) is told by whoever chose it, and only its failure is said again.
    bool Told = true;
    // NoRoom: what the additions need and what the image has free, in bytes; the size the
    // partition lets the image grow to (0: it may not grow) and how much more that lacks.
    std::uint64_t NeedBytes = 0;
    std::uint64_t FreeBytes = 0;
    std::uint64_t LimitBytes = 0;
    std::uint64_t MissingBytes = 0;
    // Grow: the file system's size before and after.
    std::uint64_t BeforeBytes = 0;
    std::uint64_t AfterBytes = 0;
    bool Ok() const { return Failure == BlockFailure::None; }
};

// Hears of each step as soon as it ends, so a long run can be followed while it goes.
using StepHandler = std::function<void(const StepOutcome&)>;

// Keeps each step's outcome and hands it on at once.
class StepRecorder {
public:
    StepRecorder(std::vector<StepOutcome>& steps, const StepHandler& onStep)
        : steps_(steps), onStep_(onStep) {}
    // The step's own Ok(), so that a caller can stop at the first that failed.
    bool operator()(StepOutcome step) const {
        steps_.push_back(std::move(step));
        if (onStep_) onStep_(steps_.back());
        return steps_.back().Ok();
    }

private:
    std::vector<StepOutcome>& steps_;
    const StepHandler& onStep_;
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
    StepHandler OnStep{};
};

struct BlockScanResult {
    bool Succeeded = false;
    std::vector<StepOutcome> Steps;
    ImageFormat Format = ImageFormat::Unknown;
    std::string Root;  // "/system" for system-as-root images
    std::vector<AppEntry> Apps;
};

// Unpacks the partition into the work folder through its transfer-list layer, lists its
// applications (ListImageApps: ext4 with libext2fs, EROFS with the EROFS reader) and removes
// the image.
BlockScanResult ScanBlockImage(const BlockScanRequest& request);

struct Ext4Changes {
    std::vector<std::string> Apks;  // host paths; each goes to <root>/app/<Name>/<Name>.apk
    std::vector<std::string> Libs;  // host paths; each goes to <root>/lib/<name>
    // "app/<Name>" or "priv-app/<Name>" (AppEntry Group/Name); "app/<Name>.apk" is the loose
    // file, or the folder app/<Name> when there is none.
    std::vector<std::string> Removals;
    std::vector<std::string> PrivApks;  // host paths; <root>/priv-app/<Name>/<Name>.apk
    // Asked once the image is open and its removals done, with what the image says of its
    // device: the files that go in for it (the added applications' libraries, privileged
    // permission files), each below the root.
    std::function<std::vector<DeviceFile>(const DeviceFacts&)> ForDevice{};
    // How large the partition lets the image become, in bytes. When the additions do not fit,
    // the file system grows by what they need, up to this; 0, or no more than the image's own
    // size: it keeps its size.
    std::uint64_t MaxImageBytes{0};
};

// Applies the changes to an ext4 image in place: unshares its blocks when it must, removes,
// grows the file system when what is added needs it and the changes allow, adds and checks it
// with e2fsck. Steps are appended to steps; false when one failed (a
// removal of an application that is not there does not count as failure). The Item of an Add
// step is the new file's path as the device sees it ("/system/app/Foo/Foo.apk"); removing an
// .apk lying directly in app/ takes its .odex with it.
bool ModifyExt4Image(const std::string& imagePath, const Ext4Changes& changes, StopSignal* stop,
                     std::vector<StepOutcome>& steps, const StepHandler& onStep = {});

// Whether Tolvin changes a file system of that kind (ext4, EROFS).
bool ChangeableFormat(ImageFormat format);

// The changes applied to a file system image of a kind Tolvin can change: ext4 in place
// (ModifyExt4Image), EROFS written anew below workFolder (ModifyErofsImage). Any other kind
// fails the open step.
bool ModifyFileSystem(const std::string& imagePath, ImageFormat format, const Ext4Changes& changes,
                      const std::string& workFolder, StopSignal* stop,
                      std::vector<StepOutcome>& steps, const StepHandler& onStep = {});

struct BlockRebuildRequest {
    std::string InputFolder;
    std::string OutputFolder;  // receives the new list, data, empty patch data and op list
    std::string WorkFolder;
    std::string Partition = "system";
    Ext4Changes Changes;  // its MaxImageBytes is worked out from the package and PartitionBytes
    StopSignal* Stop = nullptr;
    StepHandler OnStep{};
    PercentHandler OnPercent{};  // how far the whole round has come, unpack to write-back
    // Runs once everything is written back, while the changed image still exists, for what
    // must be worked out from it; false fails the round.
    std::function<bool(const std::string& imagePath, const WriteBackResult& written)>
        AfterWriteBack{};
    // Runs once the source's image is unpacked and known to be a file system Tolvin changes, before anything in it is
    // changed: what the source package installs can be read there.
    std::function<void(const std::string& imagePath)> BeforeChange{};
    // The partition's size on the device as the user knows it, in bytes; 0: as the package
    // tells. A fixed partition takes it when it is larger than the package's list reaches; a
    // logical one when the op list gives no size for its group.
    std::uint64_t PartitionBytes = 0;
};

struct BlockRebuildResult {
    bool Succeeded = false;
    std::vector<StepOutcome> Steps;
    ImageFormat Format = ImageFormat::Unknown;  // of the unpacked partition
    std::vector<std::string> Written;           // paths of the files made in the output folder
};

// The whole round through the partition's transfer-list layer: unpack, change, check, write
// back. The input files are only read.
BlockRebuildResult RebuildBlockImage(const BlockRebuildRequest& request);

// Whether a removal names an application: "app/<Name>" or "priv-app/<Name>", <Name> one
// plain name.
bool ValidRemoval(const std::string& removal);
// The optimised code beside an application lying loose in app/ ("app/Foo.odex" for
// "app/Foo.apk"); "" for any other removal.
std::string CompanionOdex(const std::string& removal);

// The e2fsck to run: the system folders first, since /usr/sbin is not on every PATH.
std::string FindE2fsck();

}  // namespace tolvin::block
