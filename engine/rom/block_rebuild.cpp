#include "engine/rom/block_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>

#include "engine/image/block_image.h"
#include "engine/image/ext4_grow.h"
#include "engine/image/file_contexts.h"
#include "engine/os/fd_io.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/process_runner.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/erofs_rebuild.h"
#include "engine/rom/image_apps.h"
#include "engine/rom/tree_changes.h"
#include "engine/rom/rom_abis.h"

namespace tolvin::block {

namespace {

bool Stopped(StopSignal* stop) {
    return stop != nullptr && stop->StopRequested();
}

int RunE2fsck(const std::vector<std::string>& args, StopSignal* stop, bool& started) {
    RunRequest run;
    run.Program = FindE2fsck();
    run.Arguments = args;
    run.Stop = stop;
    const RunResult result = RunAndWait(run);
    started = result.Started;
    return result.Stopped ? -1 : result.ExitCode;
}

// e2fsck's own verdict of a clean file system: nothing found, nothing changed.
bool CheckClean(const std::string& image, StopSignal* stop, StepOutcome& step) {
    bool started = false;
    const int code = RunE2fsck({"-fn", "--", image}, stop, started);
    if (!started) {
        step.Failure = BlockFailure::ToolMissing;
    } else if (code < 0) {
        step.Failure = BlockFailure::Stopped;
    } else if (code != 0) {
        step.Failure = BlockFailure::CheckFailed;
        step.Detail = "e2fsck exit " + std::to_string(code);
    }
    return step.Ok();
}

// framework-res.apk is small next to the image; beyond this size it is no file to go by.
constexpr std::size_t kFrameworkResLimit = 256 * 1024 * 1024;

// What the image says of the device it is for. framework-res.apk is copied out beside the
// image only when a privileged application asks for its permissions.
DeviceFacts FactsOfImage(const Ext4Image& image, const std::string& imagePath) {
    const std::string root = image.Root();
    DeviceFacts device{.Layout = LibraryLayout::OwnFolder, .RootName = "/system/"};
    device.Abis = DeviceAbis(image.ReadSmallFile(root + "/build.prop", kBuildPropLimit),
                             AbisFromFiles([&image, &root](std::string_view path) {
                                 return image.Exists(root + "/" + std::string(path));
                             }));
    device.FrameworkRes = [&image, root, imagePath]() -> std::optional<std::string> {
        const auto bytes =
            image.ReadSmallFile(root + "/framework/framework-res.apk", kFrameworkResLimit);
        const std::string copy = imagePath + ".framework-res.apk";
        if (!bytes || !WriteWholeFile(copy, *bytes)) return std::nullopt;
        return copy;
    };
    return device;
}

// What the additions take in the image, and their names for a line that says what did not fit.
struct Needs {
    // A couple of blocks for folders that must grow; each application's own folder takes one.
    std::uint64_t Blocks = 2;
    std::uint64_t Inodes = 0;
    std::vector<std::string> Names;
};

Needs NeedsOf(const Ext4Image& image, const Ext4Changes& changes,
              const std::vector<DeviceFile>& deviceFiles) {
    Needs needs;
    for (const auto* apks : {&changes.Apks, &changes.PrivApks}) {
        for (const auto& apk : *apks) {
            needs.Blocks += image.BlocksFor(GetFileSizeOrZero(apk)) + 1;
            needs.Inodes += 2;
            needs.Names.push_back(FileNamePart(apk));
        }
    }
    for (const auto& lib : changes.Libs) {
        needs.Blocks += image.BlocksFor(GetFileSizeOrZero(lib));
        needs.Inodes += 1;
        needs.Names.push_back(FileNamePart(lib));
    }
    for (const auto& file : deviceFiles) {
        // Each may need a folder of its own (lib/, lib/arm64/).
        needs.Blocks += image.BlocksFor(GetFileSizeOrZero(file.HostPath)) + 1;
        needs.Inodes += 2;
        needs.Names.push_back(file.Name);
    }
    return needs;
}

bool Fits(const Ext4Image& image, const Needs& needs) {
    return needs.Blocks <= image.FreeBlocks() && needs.Inodes <= image.FreeInodes();
}

// The file system's length in blocks at which needs would fit: the blocks missing, whole new
// block groups for the inodes missing (a group brings its own), and the tables of every group
// the growth starts. resize2fs drops a last group too small for its tables, so one started for
// its inodes gets room beyond them.
std::uint64_t BlocksToFit(const Ext4Image& image, const Needs& needs) {
    constexpr std::uint64_t kSpareBlocks = 256;
    const std::uint64_t total = image.Blocks();
    const std::uint64_t perGroup = std::max<std::uint64_t>(1, image.BlocksPerGroup());
    const std::uint64_t overhead = image.GroupOverheadBlocks();
    const auto groups = [perGroup](std::uint64_t blocks) {
        return (blocks + perGroup - 1) / perGroup;
    };
    std::uint64_t base = total;
    if (needs.Blocks > image.FreeBlocks()) base += needs.Blocks - image.FreeBlocks();
    if (needs.Inodes > image.FreeInodes()) {
        const std::uint64_t perGroupInodes = std::max<std::uint64_t>(1, image.InodesPerGroup());
        const std::uint64_t more =
            (needs.Inodes - image.FreeInodes() + perGroupInodes - 1) / perGroupInodes;
        base = std::max(base, (groups(total) + more - 1) * perGroup + overhead + kSpareBlocks);
    }
    std::uint64_t target = base;
    for (int round = 0; round < 4; ++round) {
        target = base + (groups(target) - groups(total)) * overhead;
    }
    return target;
}

std::string NamesText(const std::vector<std::string>& names) {
    std::string what;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) {
        what += (i == 0 ? "" : ", ") + names[i];
    }
    if (names.size() > 3) what += ", …";
    return what;
}

// Grows the file system until needs fit: by what they need, rounded up to a whole MiB (the
// margin that keeps the package no larger than it must be), never past maxBytes. The image is
// closed for resize2fs and opened again. False, with the step that says why, when it cannot:
// refusal with the sizes when the partition has not the room.
bool MakeRoom(std::unique_ptr<Ext4Image>& image, const std::string& imagePath, const Needs& needs,
              std::uint64_t maxBytes, StopSignal* stop, const StepRecorder& record,
              const StepOutcome& refusal) {
    const std::uint64_t blockBytes = image->BlockBytes();
    // resize2fs counts in 4 KiB units whatever the block size: the limit is kept to whole ones.
    const std::uint64_t limit = maxBytes / 4096 * 4096 / blockBytes;
    const std::uint64_t before = image->Blocks();
    const std::uint64_t unit = std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / blockBytes);
    const std::string name = FileNamePart(imagePath);
    auto noRoom = [&]() {
        StepOutcome step = refusal;
        step.NeedBytes = needs.Blocks * blockBytes;
        step.FreeBytes = image->FreeBytes();
        if (limit > 0) {
            const std::uint64_t reach = std::max(limit, image->Blocks());
            const std::uint64_t fit = BlocksToFit(*image, needs);
            step.LimitBytes = reach * blockBytes;
            step.MissingBytes = (fit > reach ? fit - reach : 1) * blockBytes;
        }
        record(step);
        return false;
    };
    for (int attempt = 0; attempt < 3 && !Fits(*image, needs); ++attempt) {
        const std::uint64_t fit = BlocksToFit(*image, needs);
        const std::uint64_t target = std::min(limit, (fit + unit - 1) / unit * unit);
        if (fit > limit || target <= image->Blocks()) return noRoom();
        StepOutcome grow{BlockStep::Grow, BlockFailure::None, name, {}};
        const ExtResult closed = image->Close();
        image.reset();
        if (!closed.Ok()) {
            grow.Failure = BlockFailure::FileSystemError;
            grow.Detail = closed.Message;
            record(grow);
            return false;
        }
        const GrowResult grown = GrowExt4Image(imagePath, target * blockBytes / 4096, stop);
        ExtResult error;
        if (grown.Grown) image = Ext4Image::Open(imagePath, true, &error);
        if (!image) {
            grow.Failure = Stopped(stop) ? BlockFailure::Stopped
                           : grown.Grown ? BlockFailure::NotExt4
                                         : BlockFailure::FileSystemError;
            grow.Detail = grown.Grown ? error.Message : grown.ToolWords;
            record(grow);
            return false;
        }
    }
    if (!Fits(*image, needs)) return noRoom();
    StepOutcome grown{BlockStep::Grow, BlockFailure::None, name, {}};
    grown.BeforeBytes = before * blockBytes;
    grown.AfterBytes = image->Blocks() * blockBytes;
    record(grown);
    return true;
}

}  // namespace

BlockFailure FailureOf(ExtStatus status) {
    switch (status) {
        case ExtStatus::Ok:
            return BlockFailure::None;
        case ExtStatus::NotFound:
            return BlockFailure::NotFound;
        case ExtStatus::NoRoom:
            return BlockFailure::NoRoom;
        case ExtStatus::BadName:
        case ExtStatus::AlreadyExists:
            return BlockFailure::BadName;
        case ExtStatus::SourceUnreadable:
            return BlockFailure::SourceUnreadable;
        case ExtStatus::CannotOpen:
            return BlockFailure::NotExt4;
        case ExtStatus::ThroughLink:
            return BlockFailure::ThroughLink;
        case ExtStatus::Failed:
            return BlockFailure::FileSystemError;
        case ExtStatus::BadFileContexts:
            return BlockFailure::BadFileContexts;
        case ExtStatus::Stopped:
            return BlockFailure::Stopped;
    }
    return BlockFailure::FileSystemError;
}

std::string CompanionOdex(const std::string& removal) {
    const size_t slash = removal.find('/');
    if (slash == std::string::npos || removal.size() < slash + 6) return {};
    if (removal.compare(removal.size() - 4, 4, ".apk") != 0) return {};
    return removal.substr(0, removal.size() - 4) + ".odex";
}

bool ValidRemoval(const std::string& removal) {
    const size_t slash = removal.find('/');
    if (slash == std::string::npos) return false;
    const std::string group = removal.substr(0, slash);
    const std::string name = removal.substr(slash + 1);
    return (group == "app" || group == "priv-app") && !name.empty() && name != "." &&
           name != ".." && name.find('/') == std::string::npos;
}

std::string FindE2fsck() {
    for (const char* path : {"/usr/sbin/e2fsck", "/sbin/e2fsck"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return "e2fsck";
}

bool ModifyExt4Image(const std::string& imagePath, const Ext4Changes& changes, StopSignal* stop,
                     std::vector<StepOutcome>& steps, const StepHandler& onStep) {
    const StepRecorder record(steps, onStep);
    StepOutcome open{BlockStep::OpenFileSystem, BlockFailure::None, FileNamePart(imagePath), {}};
    ExtResult error;
    auto image = Ext4Image::Open(imagePath, true, &error);
    if (!image) {
        open.Failure = BlockFailure::NotExt4;
        open.Detail = error.Message;
        record(open);
        return false;
    }
    record(open);

    if (image->HasSharedBlocks()) {
        // Deduplicated images share blocks between files; changing one would change the
        // others. e2fsck gives each its own copy, when the free space allows.
        const auto copies = image->SharedBlockCopies(stop);
        image.reset();
        StepOutcome unshare{BlockStep::Unshare, BlockFailure::None, FileNamePart(imagePath), {}};
        bool started = false;
        int code = RunE2fsck({"-fn", "-E", "unshare_blocks", "--", imagePath}, stop, started);
        if (started && code > 0 && copies && changes.MaxImageBytes > 0) {
            // The partition may have the room the copies take: grow into it, and ask again.
            image = Ext4Image::Open(imagePath, true, &error);
            if (!image) {
                record({BlockStep::Unshare, BlockFailure::NotExt4, FileNamePart(imagePath),
                        error.Message});
                return false;
            }
            Needs copying;
            // A copy may split a file's extents: a spare index block now and then.
            copying.Blocks = *copies + *copies / 256 + 16;
            const StepOutcome noRoom{
                BlockStep::Unshare, BlockFailure::NoRoomToUnshare, FileNamePart(imagePath), {}};
            if (!Fits(*image, copying) &&
                !MakeRoom(image, imagePath, copying, changes.MaxImageBytes, stop, record, noRoom)) {
                return false;
            }
            const ExtResult closed = image->Close();
            image.reset();
            if (!closed.Ok()) {
                record({BlockStep::Unshare, BlockFailure::FileSystemError, FileNamePart(imagePath),
                        closed.Message});
                return false;
            }
            code = RunE2fsck({"-fn", "-E", "unshare_blocks", "--", imagePath}, stop, started);
        }
        if (started && code > 0) {
            unshare.Failure = BlockFailure::NoRoomToUnshare;
        } else if (started && code == 0) {
            code = RunE2fsck({"-fy", "-E", "unshare_blocks", "--", imagePath}, stop, started);
            // 1 and 2: faults were mended, as unsharing is for e2fsck.
            if (started && (code < 0 || code > 2)) unshare.Failure = BlockFailure::FileSystemError;
            if (code > 2) unshare.Detail = "e2fsck exit " + std::to_string(code);
        }
        if (!started) unshare.Failure = BlockFailure::ToolMissing;
        if (code < 0) unshare.Failure = BlockFailure::Stopped;
        if (unshare.Ok()) {
            image = Ext4Image::Open(imagePath, true, &error);
            if (!image) {
                unshare.Failure = BlockFailure::NotExt4;
            } else if (image->HasSharedBlocks()) {
                // e2fsck clears the flag only when it had blocks to copy.
                image->ClearSharedBlocksFlag();
            }
        }
        record(unshare);
        if (!unshare.Ok()) return false;
    }

    const std::string root = image->Root();
    if (!RemoveFromTree(*image, changes, stop, record)) return false;

    // What goes in for the device is known only now that the image says which device it is.
    std::vector<DeviceFile> deviceFiles;
    if (changes.ForDevice) {
        deviceFiles = changes.ForDevice(FactsOfImage(*image, imagePath));
        ::unlink((imagePath + ".framework-res.apk").c_str());
        if (Stopped(stop)) {
            record({BlockStep::Add, BlockFailure::Stopped, FileNamePart(imagePath), {}});
            return false;
        }
    }

    // Room for everything before anything is added: a half-added application is no use. The
    // removals above have freed theirs already.
    const Needs needs = NeedsOf(*image, changes, deviceFiles);
    // Named by what was to go in, so the line says what did not fit.
    const StepOutcome noRoom{BlockStep::Add, BlockFailure::NoRoom, NamesText(needs.Names), {}};
    if (!needs.Names.empty() && !Fits(*image, needs) &&
        !MakeRoom(image, imagePath, needs, changes.MaxImageBytes, stop, record, noRoom)) {
        return false;
    }

    const FileContexts contexts = FileContexts::Parse(image->ReadFileContexts().value_or(""), stop);
    if (!needs.Names.empty() && contexts.Size() == 0) {
        // Nothing says what the device expects of the files added: each gets the label most
        // of /system has, and the user hears of it.
        record({BlockStep::Add, BlockFailure::DefaultLabels, FileNamePart(imagePath),
                std::string(kDefaultSystemLabel)});
    }
    if (!AddToTree(*image, root, changes, deviceFiles, contexts, stop, record)) return false;

    StepOutcome close{BlockStep::Check, BlockFailure::None, FileNamePart(imagePath), {}};
    ExtResult closed = image->ClearFreeBlocks(stop);
    if (closed.Status == ExtStatus::Stopped) {
        record({BlockStep::Check, BlockFailure::Stopped, FileNamePart(imagePath), {}});
        return false;
    }
    if (closed.Ok()) closed = image->Close();
    image.reset();
    if (!closed.Ok()) {
        close.Failure = BlockFailure::FileSystemError;
        close.Detail = closed.Message;
        record(close);
        return false;
    }
    CheckClean(imagePath, stop, close);
    record(close);
    return close.Ok();
}

bool ChangeableFormat(ImageFormat format) {
    return format == ImageFormat::Ext4 || format == ImageFormat::Erofs;
}

bool ModifyFileSystem(const std::string& imagePath, ImageFormat format, const Ext4Changes& changes,
                      const std::string& workFolder, StopSignal* stop,
                      std::vector<StepOutcome>& steps, const StepHandler& onStep) {
    if (format == ImageFormat::Erofs) {
        return ModifyErofsImage(imagePath, changes, workFolder, stop, steps, onStep);
    }
    return ModifyExt4Image(imagePath, changes, stop, steps, onStep);
}

}  // namespace tolvin::block
