#include "engine/rom/erofs_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/image/erofs_format.h"
#include "engine/image/erofs_tree.h"
#include "engine/image/ext4_grow.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/process_runner.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/erofs_plan.h"
#include "engine/rom/rom_abis.h"
#include "engine/rom/tree_changes.h"

namespace tolvin::block {

namespace e = erofs;

namespace {

// The compatible features a reader of the image sees: the rest only speed lookups up.
constexpr std::uint32_t kComparedCompat = e::kCompatSbChecksum | e::kCompatMtime;
constexpr std::size_t kFrameworkResLimit = 256 * 1024 * 1024;

bool Stopped(StopSignal* stop) {
    return stop != nullptr && stop->StopRequested();
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Compares files byte for byte through buffers of its own, made once: a tree has thousands of
// files, and fresh buffers for each cost more than most of their reads.
class ByteComparer {
public:
    bool Same(const std::string& a, const std::string& b) {
        const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        bool same = fa >= 0 && fb >= 0;
        while (same) {
            const ssize_t got = ::read(fa, left_.data(), left_.size());
            if (got < 0) {
                same = false;
                break;
            }
            const auto want = static_cast<std::size_t>(got);
            std::size_t have = 0;
            while (have < want) {
                const ssize_t more = ::read(fb, right_.data() + have, want - have);
                if (more <= 0) break;
                have += static_cast<std::size_t>(more);
            }
            if (have != want || std::memcmp(left_.data(), right_.data(), have) != 0) same = false;
            if (got == 0) break;
        }
        if (fa >= 0) ::close(fa);
        if (fb >= 0) ::close(fb);
        return same;
    }

private:
    std::vector<char> left_ = std::vector<char>(1 << 20);
    std::vector<char> right_ = std::vector<char>(1 << 20);
};

// Whether the image ends with Android verified boot's footer ("AVBf" in its last 64 bytes).
bool HasAvbFooter(const std::string& image, std::uint64_t bytes) {
    constexpr std::uint64_t kFooterBytes = 64;
    if (bytes < kFooterBytes) return false;
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char magic[4] = {};
    const ssize_t got = ::pread(fd, magic, sizeof magic, static_cast<off_t>(bytes - kFooterBytes));
    ::close(fd);
    return got == 4 && std::memcmp(magic, "AVBf", 4) == 0;
}

// What a partition of bytes must keep free at its end for verified boot: a SHA-256 hash tree
// of the rest (a 32-byte digest per 4 KiB block, each level a 128th of the one below, a few
// levels at most), vbmeta and the footer, each in blocks of their own.
std::uint64_t AvbRoom(std::uint64_t bytes) {
    return bytes / 127 + 8 * 4096;
}

// The first name of each path's inode: equal for the names of one hard-linked file.
std::map<std::string, std::string> LinkGroups(const std::map<std::string, ErofsNode>& nodes) {
    std::map<std::uint64_t, std::string> first;
    std::map<std::string, std::string> group;
    for (const auto& [path, node] : nodes) {
        if (node.Kind != ErofsKind::File || node.Links < 2) continue;
        group[path] = first.emplace(node.Nid, path).first->second;
    }
    return group;
}

std::vector<ErofsXattr> Sorted(std::vector<ErofsXattr> xattrs) {
    std::sort(xattrs.begin(), xattrs.end(), [](const ErofsXattr& a, const ErofsXattr& b) {
        return a.Name < b.Name;
    });
    return xattrs;
}

// Where the written tree differs from the plan, as words for the line; "" when it does not.
// Times are compared to the second: that is what the plan's files carry on every host.
std::string Difference(const ErofsPlan& plan, const std::string& writtenFolder,
                       const std::map<std::string, ErofsNode>& written, StopSignal* stop) {
    const auto& planned = plan.Nodes();
    for (const auto& [path, node] : written) {
        if (planned.count(path) == 0) return path + ": not planned";
    }
    ByteComparer bytes;
    const auto plannedGroups = LinkGroups(planned);
    const auto writtenGroups = LinkGroups(written);
    for (const auto& [path, want] : planned) {
        if (Stopped(stop)) return "stopped";
        const auto it = written.find(path);
        if (it == written.end()) return path + ": missing";
        const ErofsNode& got = it->second;
        if (got.Kind != want.Kind) return path + ": kind";
        if (got.Mode != want.Mode) return path + ": mode";
        if (got.Uid != want.Uid || got.Gid != want.Gid) return path + ": owner";
        if (got.Mtime != want.Mtime) return path + ": time";
        if (Sorted(got.Xattrs) != Sorted(want.Xattrs)) return path + ": extended attributes";
        if (got.LinkTarget != want.LinkTarget) return path + ": link target";
        if (got.Kind == ErofsKind::File) {
            if (got.Size != want.Size) return path + ": size";
            if (!bytes.Same(plan.Folder() + path, writtenFolder + path)) return path + ": bytes";
        }
        const auto a = plannedGroups.find(path);
        const auto b = writtenGroups.find(path);
        if ((a == plannedGroups.end()) != (b == writtenGroups.end()) ||
            (a != plannedGroups.end() && a->second != b->second)) {
            return path + ": hard links";
        }
    }
    return {};
}

}  // namespace

std::vector<std::string> MakeErofsArguments(const ErofsSettings& source, const std::string& image,
                                            const std::string& folder) {
    std::vector<std::string> arguments{"--quiet", "-U" + source.UuidText()};
    std::vector<std::string> extended;
    if (source.Compressed) {
        // LZ4 is what the image says; lz4hc writes the same format, packed tighter, as
        // Android's own builds do, but always with zero padding, which old readers lack.
        const bool padded = (source.FeatureIncompat & e::kIncompatZeroPadding) != 0;
        arguments.emplace_back(padded ? "-zlz4hc" : "-zlz4");
        if (source.MaxPclusterBlocks > 1) {
            arguments.push_back("-C" + std::to_string(std::uint64_t{source.MaxPclusterBlocks}
                                                      << source.BlockBits));
        }
        if (source.LegacyIndexes) extended.emplace_back("legacy-compress");
    }
    if (source.FeatureIncompat & e::kIncompatZtailPacking) extended.emplace_back("ztailpacking");
    if (!(source.FeatureCompat & e::kCompatSbChecksum)) extended.emplace_back("nosbcrc");
    if (!extended.empty()) {
        std::string joined;
        for (const auto& option : extended) joined += (joined.empty() ? "" : ",") + option;
        arguments.push_back("-E" + joined);
    }
    // Per-file times as the tree has them; -T would give every file the build time.
    arguments.emplace_back("--preserve-mtime");
    arguments.push_back("--");
    arguments.push_back(image);
    arguments.push_back(folder);
    return arguments;
}

bool ModifyErofsImage(const std::string& imagePath, const Ext4Changes& changes,
                      const std::string& workFolder, StopSignal* stop,
                      std::vector<StepOutcome>& steps, const StepHandler& onStep) {
    auto record = [&steps, &onStep](StepOutcome step) {
        steps.push_back(std::move(step));
        if (onStep) onStep(steps.back());
        return steps.back().Ok();
    };
    const std::string name = FileNamePart(imagePath);
    const std::string treeFolder = workFolder + "erofs-tree";
    const std::string checkFolder = workFolder + "erofs-check";
    const std::string newImage = imagePath + ".new";
    struct Cleanup {
        std::vector<std::string> Paths;
        ~Cleanup() {
            for (const auto& path : Paths) RemoveTree(path);
        }
    } cleanup{{treeFolder, checkFolder, newImage, imagePath + ".framework-res.apk"}};

    StepOutcome open{BlockStep::OpenFileSystem, BlockFailure::None, name, {}};
    ErofsReadResult read;
    const auto source = ErofsImage::Open(imagePath, &read);
    if (!source) {
        open.Failure = read.Unsupported ? BlockFailure::CannotReproduce
                                        : BlockFailure::FileSystemError;
        open.Detail = read.Message;
    } else if (const auto words = source->Unreproducible(); !words.empty()) {
        open.Failure = BlockFailure::CannotReproduce;
        for (const auto& word : words) open.Detail += (open.Detail.empty() ? "" : ", ") + word;
    } else if (::geteuid() != 0) {
        open.Failure = BlockFailure::NeedsRoot;
    }
    if (!record(open)) return false;

    ErofsTree tree = TakeOutErofsTree(imagePath, treeFolder, stop);
    if (!record({BlockStep::TakeOutTree, tree.Failure, name, tree.Detail})) return false;
    ErofsPlan plan(treeFolder, std::move(tree.Nodes));
    const std::string root = plan.Root();

    if (!RemoveFromTree(plan, changes, stop, record)) return false;

    std::vector<DeviceFile> deviceFiles;
    if (changes.ForDevice) {
        DeviceFacts device{.Layout = LibraryLayout::OwnFolder, .RootName = "/system/"};
        device.Abis = DeviceAbis(plan.ReadSmallFile(root + "/build.prop", kBuildPropLimit),
                                 AbisFromFiles([&plan, &root](std::string_view path) {
                                     return plan.Exists(root + "/" + std::string(path));
                                 }));
        device.FrameworkRes = [&plan, root, imagePath]() -> std::optional<std::string> {
            const auto bytes =
                plan.ReadSmallFile(root + "/framework/framework-res.apk", kFrameworkResLimit);
            const std::string copy = imagePath + ".framework-res.apk";
            if (!bytes || !WriteWholeFile(copy, *bytes)) return std::nullopt;
            return copy;
        };
        deviceFiles = changes.ForDevice(device);
        if (Stopped(stop)) {
            record({BlockStep::Add, BlockFailure::Stopped, name, {}});
            return false;
        }
    }

    const FileContexts contexts = FileContexts::Parse(plan.ReadFileContexts().value_or(""), stop);
    const bool adding = !changes.Apks.empty() || !changes.PrivApks.empty() ||
                        !changes.Libs.empty() || !deviceFiles.empty();
    if (adding && contexts.Size() == 0) {
        record({BlockStep::Add, BlockFailure::DefaultLabels, name,
                std::string(kDefaultSystemLabel)});
    }
    if (!AddToTree(plan, root, changes, deviceFiles, contexts, stop, record)) return false;

    // What was added takes its owner, mode and label; what a change touched, its time again.
    StepOutcome make{BlockStep::MakeFileSystem, BlockFailure::None, name, {}};
    if (std::string failed = ApplyErofsMetadata(treeFolder, plan.Nodes()); !failed.empty()) {
        make.Failure = BlockFailure::Io;
        make.Detail = failed;
        return record(make);
    }
    const ErofsSettings& settings = tree.Settings;
    const RunResult run = RunAndWait(
        RunRequest{.Program = SystemProgram("mkfs.erofs"),
                   .Arguments = MakeErofsArguments(settings, newImage, treeFolder),
                   .Stop = stop,
                   // The build time the superblock carries; newer times are brought down to it.
                   .Environment = {"SOURCE_DATE_EPOCH=" + std::to_string(settings.BuildTime)}});
    if (!run.Succeeded()) {
        make.Failure = !run.Started ? BlockFailure::ToolMissing
                       : run.Stopped ? BlockFailure::Stopped
                                     : BlockFailure::FileSystemError;
        make.Detail = run.Started ? "mkfs.erofs: " + run.ErrorTail : "mkfs.erofs";
        return record(make);
    }
    const std::uint64_t before = GetFileSizeOrZero(imagePath);
    const std::uint64_t after = GetFileSizeOrZero(newImage);
    const bool footer = HasAvbFooter(imagePath, before);
    // A partition image with a verified-boot footer is as long as its partition: the new file
    // system keeps the room a hash tree, vbmeta and footer of its size would take.
    const std::uint64_t limit =
        footer ? (before > AvbRoom(before) ? before - AvbRoom(before) : 0)
               : std::max(before, changes.MaxImageBytes);
    if (after > limit) {
        make.Failure = BlockFailure::NoRoom;
        make.NeedBytes = after;
        make.FreeBytes = before;
        make.LimitBytes = limit;
        make.MissingBytes = after - limit;
        return record(make);
    }
    // The old footer no longer fits what the image holds and goes; the length stays.
    if (footer && ::truncate(newImage.c_str(), static_cast<off_t>(before)) != 0) {
        make.Failure = BlockFailure::Io;
        make.Detail = newImage;
    }
    if (!record(make)) return false;

    StepOutcome check{BlockStep::CheckTree, BlockFailure::None, name, {}};
    ErofsTree written = TakeOutErofsTree(newImage, checkFolder, stop);
    if (!written.Ok()) {
        check.Failure = written.Failure;
        check.Detail = written.Detail;
        return record(check);
    }
    const ErofsSettings& got = written.Settings;
    if (got.FeatureIncompat != settings.FeatureIncompat ||
        (got.FeatureCompat & kComparedCompat) != (settings.FeatureCompat & kComparedCompat) ||
        got.BlockBits != settings.BlockBits || got.Uuid != settings.Uuid ||
        got.Compressed != settings.Compressed) {
        check.Failure = BlockFailure::DiffersFromPlan;
        check.Detail = "features " + Hex(got.FeatureCompat) + "/" + Hex(got.FeatureIncompat) +
                       " instead of " + Hex(settings.FeatureCompat) + "/" +
                       Hex(settings.FeatureIncompat);
        return record(check);
    }
    if (std::string differs = Difference(plan, checkFolder, written.Nodes, stop);
        !differs.empty()) {
        check.Failure = Stopped(stop) ? BlockFailure::Stopped : BlockFailure::DiffersFromPlan;
        check.Detail = differs;
        return record(check);
    }
    if (::rename(newImage.c_str(), imagePath.c_str()) != 0) {
        check.Failure = BlockFailure::Io;
        check.Detail = imagePath;
    }
    return record(check);
}

}  // namespace tolvin::block
