#include "engine/rom/block_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "engine/image/block_image.h"
#include "engine/image/dynamic_groups.h"
#include "engine/image/ext4_grow.h"
#include "engine/image/file_contexts.h"
#include "engine/image/hash_tree.h"
#include "engine/image/transfer_list.h"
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

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::uint64_t FileBytes(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::optional<std::string> ReadText(const std::string& path, size_t maxBytes = 64 * 1024 * 1024) {
    if (!IsFile(path) || FileBytes(path) > maxBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool AppendText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string WithSlash(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Stopped(StopSignal* stop) {
    return stop != nullptr && stop->StopRequested();
}

// Keeps each step's outcome and hands it on at once.
class StepRecorder {
public:
    StepRecorder(std::vector<StepOutcome>& steps, const StepHandler& onStep)
        : steps_(steps), onStep_(onStep) {}
    void operator()(StepOutcome step) const {
        steps_.push_back(std::move(step));
        if (onStep_) onStep_(steps_.back());
    }

private:
    std::vector<StepOutcome>& steps_;
    const StepHandler& onStep_;
};

struct Unpacked {
    bool Ok = false;
    TransferList List;
    BlockFiles Files;
    std::string Image;
    ImageFormat Format = ImageFormat::Unknown;
};

// Steps shared by scan and rebuild: read the list, refuse incremental updates, unpack.
Unpacked ReadAndUnpack(const std::string& inputFolder, const std::string& workFolder,
                       const std::string& partition, StopSignal* stop, const StepRecorder& record,
                       const PercentHandler& onPercent = {}) {
    Unpacked u;
    u.Files = FindBlockFiles(inputFolder, partition);
    StepOutcome read{BlockStep::ReadList, BlockFailure::None, partition, {}};
    const auto listText =
        u.Files.TransferList.empty() ? std::nullopt : ReadText(u.Files.TransferList);
    if (!listText || u.Files.NewData.empty()) {
        read.Failure = BlockFailure::MissingFiles;
        record(read);
        return u;
    }
    auto parsed = ParseTransferList(*listText);
    if (!parsed.Ok()) {
        read.Failure = parsed.Error == TransferListError::Incremental
                           ? BlockFailure::Incremental
                           : BlockFailure::BadTransferList;
        read.Detail =
            parsed.Command.empty() ? "line " + std::to_string(parsed.Line) : parsed.Command;
        record(read);
        return u;
    }
    if (!u.Files.PatchData.empty() && FileBytes(u.Files.PatchData) > 0) {
        read.Failure = BlockFailure::Incremental;
        read.Detail = FileName(u.Files.PatchData);
        record(read);
        return u;
    }
    read.Detail = "version " + std::to_string(parsed.List.Version);
    record(read);
    u.List = std::move(parsed.List);

    std::optional<std::uint64_t> resizeBytes;
    if (!u.Files.OpList.empty()) {
        if (auto text = ReadText(u.Files.OpList)) resizeBytes = ResizeBytes(*text, partition);
    }
    StepOutcome unpack{BlockStep::Unpack, BlockFailure::None, partition, {}};
    u.Image = WithSlash(workFolder) + partition + ".img";
    auto data = OpenDataSource(u.Files.NewData);
    if (!data) {
        unpack.Failure = BlockFailure::Io;
        record(unpack);
        return u;
    }
    const auto result =
        UnpackImage(u.List, *data, u.Image, BoundFor(resizeBytes, workFolder), stop, onPercent);
    unpack.Failure = FailureFor(result.Status);
    record(unpack);
    if (!unpack.Ok()) return u;
    u.Format = DetectImageFileFormat(u.Image);
    u.Ok = true;
    return u;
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

// Builds the hash tree of a list's compute_hash_tree over the changed image, writes it into the
// tree's blocks and puts its root into the command.
StepOutcome PutHashTree(const std::string& image, HashTreeCommand& command, StopSignal* stop) {
    StepOutcome step{BlockStep::HashTree, BlockFailure::None, {}, {}};
    if (!KnownHashTreeAlgorithm(command.Algorithm)) {
        step.Failure = BlockFailure::HashTreeAlgorithm;
        step.Detail = command.Algorithm;
        return step;
    }
    const auto tree =
        BuildHashTree(image, command.SourceRanges, command.Algorithm, command.Salt, stop);
    if (!tree) {
        step.Failure = Stopped(stop) ? BlockFailure::Stopped : BlockFailure::Io;
        return step;
    }
    switch (WriteHashTree(image, command.TreeRanges, *tree)) {
        case TreeWrite::Ok:
            break;
        case TreeWrite::Uncovered:
            step.Failure = BlockFailure::HashTreeUncovered;
            return step;
        case TreeWrite::Io:
            step.Failure = BlockFailure::Io;
            return step;
    }
    command.RootHash = tree->RootHash;
    return step;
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
            needs.Blocks += image.BlocksFor(FileBytes(apk)) + 1;
            needs.Inodes += 2;
            needs.Names.push_back(FileName(apk));
        }
    }
    for (const auto& lib : changes.Libs) {
        needs.Blocks += image.BlocksFor(FileBytes(lib));
        needs.Inodes += 1;
        needs.Names.push_back(FileName(lib));
    }
    for (const auto& file : deviceFiles) {
        // Each may need a folder of its own (lib/, lib/arm64/).
        needs.Blocks += image.BlocksFor(FileBytes(file.HostPath)) + 1;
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
    const std::string name = FileName(imagePath);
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

BlockFiles FindBlockFiles(const std::string& folder, const std::string& partition) {
    const std::string base = WithSlash(folder) + partition;
    BlockFiles files;
    if (IsFile(base + ".transfer.list")) files.TransferList = base + ".transfer.list";
    if (IsFile(base + ".new.dat.br")) {
        files.NewData = base + ".new.dat.br";
    } else if (IsFile(base + ".new.dat")) {
        files.NewData = base + ".new.dat";
    }
    if (IsFile(base + ".patch.dat")) files.PatchData = base + ".patch.dat";
    if (IsFile(WithSlash(folder) + "dynamic_partitions_op_list")) {
        files.OpList = WithSlash(folder) + "dynamic_partitions_op_list";
    }
    return files;
}

BlockScanResult ScanBlockImage(const BlockScanRequest& request) {
    BlockScanResult result;
    const StepRecorder record(result.Steps, request.OnStep);
    Unpacked u = ReadAndUnpack(request.InputFolder, request.WorkFolder, request.Partition,
                               request.Stop, record);
    if (!u.Ok) return result;
    result.Format = u.Format;
    ImageApps listed = ListImageApps(u.Image, u.Format, request.Stop);
    ::unlink(u.Image.c_str());
    record({BlockStep::ListApps, listed.Failure, request.Partition, listed.Detail});
    result.Root = std::move(listed.Root);
    result.Apps = std::move(listed.Apps);
    result.Succeeded = listed.Ok();
    return result;
}

bool ModifyExt4Image(const std::string& imagePath, const Ext4Changes& changes, StopSignal* stop,
                     std::vector<StepOutcome>& steps, const StepHandler& onStep) {
    const StepRecorder record(steps, onStep);
    StepOutcome open{BlockStep::OpenFileSystem, BlockFailure::None, FileName(imagePath), {}};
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
        StepOutcome unshare{BlockStep::Unshare, BlockFailure::None, FileName(imagePath), {}};
        bool started = false;
        int code = RunE2fsck({"-fn", "-E", "unshare_blocks", "--", imagePath}, stop, started);
        if (started && code > 0 && copies && changes.MaxImageBytes > 0) {
            // The partition may have the room the copies take: grow into it, and ask again.
            image = Ext4Image::Open(imagePath, true, &error);
            if (!image) {
                record({BlockStep::Unshare, BlockFailure::NotExt4, FileName(imagePath),
                        error.Message});
                return false;
            }
            Needs copying;
            // A copy may split a file's extents: a spare index block now and then.
            copying.Blocks = *copies + *copies / 256 + 16;
            const StepOutcome noRoom{
                BlockStep::Unshare, BlockFailure::NoRoomToUnshare, FileName(imagePath), {}};
            if (!Fits(*image, copying) &&
                !MakeRoom(image, imagePath, copying, changes.MaxImageBytes, stop, record, noRoom)) {
                return false;
            }
            const ExtResult closed = image->Close();
            image.reset();
            if (!closed.Ok()) {
                record({BlockStep::Unshare, BlockFailure::FileSystemError, FileName(imagePath),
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
            record({BlockStep::Add, BlockFailure::Stopped, FileName(imagePath), {}});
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
        record({BlockStep::Add, BlockFailure::DefaultLabels, FileName(imagePath),
                std::string(kDefaultSystemLabel)});
    }
    if (!AddToTree(*image, root, changes, deviceFiles, contexts, stop, record)) return false;

    StepOutcome close{BlockStep::Check, BlockFailure::None, FileName(imagePath), {}};
    ExtResult closed = image->ClearFreeBlocks(stop);
    if (closed.Status == ExtStatus::Stopped) {
        record({BlockStep::Check, BlockFailure::Stopped, FileName(imagePath), {}});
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

bool ModifyFileSystem(const std::string& imagePath, ImageFormat format, const Ext4Changes& changes,
                      const std::string& workFolder, StopSignal* stop,
                      std::vector<StepOutcome>& steps, const StepHandler& onStep) {
    if (format == ImageFormat::Erofs) {
        return ModifyErofsImage(imagePath, changes, workFolder, stop, steps, onStep);
    }
    return ModifyExt4Image(imagePath, changes, stop, steps, onStep);
}

BlockRebuildResult RebuildBlockImage(const BlockRebuildRequest& request) {
    BlockRebuildResult result;
    const StepRecorder record(result.Steps, request.OnStep);
    // Unpacking and writing back move every block; the changes themselves are quick.
    Unpacked u = ReadAndUnpack(request.InputFolder, request.WorkFolder, request.Partition,
                               request.Stop, record, Stretch(request.OnPercent, 0, 40));
    if (!u.Ok) return result;
    result.Format = u.Format;
    struct ImageRemover {
        std::string path;
        ~ImageRemover() { ::unlink(path.c_str()); }
    } remover{u.Image};
    if (u.Format != ImageFormat::Ext4 && u.Format != ImageFormat::Erofs) {
        record({BlockStep::OpenFileSystem, BlockFailure::NotExt4, request.Partition, {}});
        return result;
    }
    std::optional<std::string> opList;
    if (!u.Files.OpList.empty()) opList = ReadText(u.Files.OpList);
    const auto resizeBytes = opList ? ResizeBytes(*opList, request.Partition) : std::nullopt;
    const bool dynamic = resizeBytes.has_value();
    // How far the image may grow for what is added. A logical partition may take what the
    // other partitions of its group leave; a fixed one is at least as long as the source list
    // reaches, and as long as the user says when that is more.
    std::uint64_t limitBlocks = u.List.EndBlock();
    if (dynamic) {
        const auto room = GroupRoomBytes(*opList, request.Partition);
        limitBlocks = (room ? *room : std::max(*resizeBytes, request.PartitionBytes)) / kBlockSize;
    } else {
        limitBlocks = std::max(limitBlocks, request.PartitionBytes / kBlockSize);
    }
    limitBlocks = std::min(limitBlocks, kMaxImageBlocks);
    Ext4Changes changes = request.Changes;
    changes.MaxImageBytes = limitBlocks * kBlockSize;
    if (request.BeforeChange) request.BeforeChange(u.Image);
    if (!ModifyFileSystem(u.Image, u.Format, changes, WithSlash(request.WorkFolder),
                          request.Stop, result.Steps, request.OnStep)) {
        return result;
    }
    // The tree goes into the image as the device will hold it; the list's command gets its root.
    std::optional<HashTreeCommand> hashTree = u.List.HashTree;
    if (hashTree) {
        StepOutcome step = PutHashTree(u.Image, *hashTree, request.Stop);
        step.Item = request.Partition;
        if (!step.Ok()) {
            record(step);
            return result;
        }
    }
    if (request.OnPercent) request.OnPercent(50);

    const std::string out = WithSlash(request.OutputFolder);
    WriteBackRequest back;
    back.ImagePath = u.Image;
    back.Source = &u.List;
    // A fixed partition ends where the source list's blocks end or the user's size; a logical
    // one is sized by the op list, which is rewritten below to the image's new length.
    back.LimitBlocks = dynamic ? 0 : limitBlocks;
    for (const auto& step : result.Steps) {
        if (step.Step != BlockStep::Grow || !step.Ok()) continue;
        // The device's blocks there hold whatever they held; the new tables must read as zeros.
        back.ZeroHoles = RangeSet(
            {{step.BeforeBytes / kBlockSize, (step.AfterBytes + kBlockSize - 1) / kBlockSize}});
    }
    // A block the file system uses must read as it does here whatever the source list wrote:
    // one libext2fs zeroed by punching a hole, or one the source left to erasing, would hold
    // the flash's leftovers on the device and the file system would be damaged there.
    if (u.Format == ImageFormat::Erofs) {
        // Written afresh, the whole image is the file system's.
        back.ZeroHoles = RangeSet({{0, (FileBytes(u.Image) + kBlockSize - 1) / kBlockSize}});
    } else {
        ExtResult error;
        const auto changed = Ext4Image::Open(u.Image, false, &error);
        const auto used = changed ? changed->UsedBlocks() : std::nullopt;
        if (used) back.ZeroHoles = back.ZeroHoles.Union(*used);
    }
    back.ListPath = out + FileName(u.Files.TransferList);
    back.DataPath = out + FileName(u.Files.NewData);
    back.Stop = request.Stop;
    back.OnPercent = Stretch(request.OnPercent, 50, 100);
    const WriteBackResult written = WriteBackImage(back);
    StepOutcome step{BlockStep::WriteBack, FailureFor(written.Status), request.Partition, {}};
    record(step);
    if (!step.Ok()) return result;
    result.Written = {back.ListPath, back.DataPath};
    if (hashTree) {
        StepOutcome tree{BlockStep::HashTree, BlockFailure::None, request.Partition, {}};
        // Recovery hashes what the device holds: every covered block must be written by the
        // new list, or the root could not be known.
        const RangeSet covered = written.NewBlocks.Union(written.ZeroBlocks);
        if (!hashTree->SourceRanges.Subtract(covered).Empty()) {
            tree.Failure = BlockFailure::HashTreeUncovered;
        } else if (!AppendText(back.ListPath, hashTree->ToLine() + "\n")) {
            tree.Failure = BlockFailure::Io;
        }
        record(tree);
        if (!tree.Ok()) return result;
    }

    if (!u.Files.PatchData.empty()) {
        // A full update carries an empty patch file; recovery scripts expect it.
        const std::string patch = out + FileName(u.Files.PatchData);
        if (!WriteWholeFile(patch, "")) {
            record({BlockStep::WriteBack, BlockFailure::Io, FileName(patch), {}});
            return result;
        }
        result.Written.push_back(patch);
    }
    if (dynamic) {
        StepOutcome ops{BlockStep::UpdateOpList, BlockFailure::None, request.Partition, {}};
        const auto bytes = CheckedMul(written.ImageBlocks, kBlockSize);
        const auto updated =
            bytes ? WithResizeBytes(*opList, request.Partition, *bytes) : std::nullopt;
        const std::string path = out + FileName(u.Files.OpList);
        if (!updated || !WriteWholeFile(path, *updated)) {
            ops.Failure = BlockFailure::Io;
        } else {
            result.Written.push_back(path);
        }
        record(ops);
        if (!ops.Ok()) return result;
    }
    if (request.AfterWriteBack && !request.AfterWriteBack(u.Image, written)) return result;
    result.Succeeded = true;
    return result;
}

}  // namespace tolvin::block
