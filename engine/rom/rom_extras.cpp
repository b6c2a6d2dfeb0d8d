#include "engine/rom/rom_extras.h"

#include <algorithm>
#include <set>

#include "engine/archive/archive_reading.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/added_apps.h"
#include "engine/rom/debloat_list.h"
#include "engine/rom/opened_rom.h"
#include "engine/rom/output_check.h"
#include "engine/rom/rebuild_plan.h"
#include "engine/rom/rom_abis.h"

namespace tolvin {

namespace {

// Where a package of files keeps build.prop and framework-res.apk: system/ of the package,
// or system/system/ when its system partition is its root.
constexpr const char* kSystemRoots[] = {"system/", "system/system/"};

}  // namespace

void RomExtras::RemovalRecorder::Report(const JobEvent& event) {
    if (event.Kind == JobEventKind::EntryRemoved) Removed.push_back(event.Subject);
    next_.Report(event);
}

RomExtras::RomExtras(const Workspace& workspace, const JobInputs& inputs, AddedApplications& apps,
                     std::string stageRoot, std::string workFolder, JobEventSink& sink,
                     StopSignal* stop)
    : workspace_(workspace),
      inputs_(inputs),
      apps_(apps),
      stageRoot_(std::move(stageRoot)),
      workFolder_(std::move(workFolder)),
      sink_(sink),
      stop_(stop),
      recorder_(sink) {}

RomExtras::~RomExtras() {
    for (const auto& path : placedFiles_) RemoveOwnWorkFile(path);
    for (auto folder = madeFolders_.rbegin(); folder != madeFolders_.rend(); ++folder) {
        RemoveEmptyFolder(*folder);
    }
    RemoveTree(workFolder_ + "framework/");
}

bool RomExtras::Prepare(const OpenedRom& rom) {
    rom_ = &rom;
    const RomContents& contents = rom.Contents();
    const bool blockBased = rom.BlockBased();
    if (!inputs_.RemovalList.empty()) {
        std::vector<std::string> listRemovals;
        if (blockBased) {
            // The image's rebuild takes the list's forms as they are written, looks each one up
            // in the image and says which it lacks.
            listRemovals = inputs_.RemovalList;
        } else {
            ListRemovals plan = PlanListRemovals(contents, inputs_.RemovalList);
            for (const auto& absent : plan.Absent) {
                if (stop_ && stop_->StopRequested()) return false;
                sink_.Report({.Kind = JobEventKind::ListEntryAbsent,
                              .Subject = absent,
                              .Detail = rom.Name()});
            }
            listRemovals = std::move(plan.Remove);
        }
        // The chosen removals first, then the list's; each entry once, found in a set so a
        // long list costs a lookup per line.
        std::set<std::string> taken(inputs_.RemovalEntries.begin(), inputs_.RemovalEntries.end());
        for (auto& entry : listRemovals) {
            if (taken.insert(entry).second) inputs_.RemovalEntries.push_back(std::move(entry));
        }
    }
    // A block-based package's device is told by its image, which its rebuild opens.
    if (!blockBased && !apps_.Applications().empty()) StageDeviceFiles(rom);
    return !(stop_ && stop_->StopRequested());
}

std::optional<std::string> RomExtras::FrameworkResOf(const OpenedRom& rom) {
    for (const char* root : kSystemRoots) {
        const std::string entry = std::string(root) + "framework/framework-res.apk";
        if (!rom.Contents().HasFile(entry)) continue;
        const std::string folder = workFolder_ + "framework/";
        RemoveTree(folder);
        if (!MakeFolderTree(folder)) return std::nullopt;
        const RunResult run = ExtractEntries(workspace_, rom.Path(), folder, {entry}, stop_);
        const std::string copy = folder + "framework-res.apk";
        if (run.Succeeded() && IsRegularFile(copy)) return copy;
        return std::nullopt;
    }
    return std::nullopt;
}

void RomExtras::StageDeviceFiles(const OpenedRom& rom) {
    const RomContents& contents = rom.Contents();
    DeviceFacts device{.RomName = rom.Name(), .Layout = LibraryLayout::Loose};
    std::optional<std::string> buildProp;
    for (const char* root : kSystemRoots) {
        const std::string entry = std::string(root) + "build.prop";
        if (!contents.HasFile(entry)) continue;
        buildProp = ReadSmallEntry(workspace_, rom.Path(), entry, kBuildPropLimit, stop_);
        break;
    }
    device.Abis = DeviceAbis(buildProp, AbisFromContents(contents));
    device.FrameworkRes = [this, &rom] { return FrameworkResOf(rom); };
    // A library goes in beside the ROM's own only under a name the ROM and the staged tree
    // leave free: an application's copy of libc.so in place of the ROM's keeps it from booting,
    // and a library the user chose stays as chosen.
    const auto keep = [this, &contents](const DeviceFile& file) {
        const std::string inPackage = "system/" + file.Folder + "/" + file.Name;
        if (contents.HasFile(inPackage)) {
            sink_.Report({.Kind = JobEventKind::LibraryKeptFromRom,
                          .Subject = inPackage,
                          .Detail = file.From});
            return false;
        }
        if (PathExists(stageRoot_ + inPackage)) {
            sink_.Report({.Kind = JobEventKind::LibraryNameTaken,
                          .Subject = inPackage,
                          .Detail = file.From});
            return false;
        }
        return true;
    };
    const auto files = apps_.FilesFor(device, inputs_.ExtractLibraries, keep, sink_, stop_);
    for (const auto& file : files) {
        if (stop_ && stop_->StopRequested()) return;
        std::string folder = stageRoot_ + "system";
        std::size_t at = 0;
        // Each folder made here is recorded, so it leaves the staged tree with this ROM.
        while (at <= file.Folder.size()) {
            const std::size_t slash = std::min(file.Folder.find('/', at), file.Folder.size());
            folder += "/" + file.Folder.substr(at, slash - at);
            if (!IsFolder(folder)) {
                if (!MakeFolder(folder)) break;
                madeFolders_.push_back(folder);
            }
            at = slash + 1;
        }
        const std::string target = folder + "/" + file.Name;
        if (!CopyFileTo(file.HostPath, target, stop_)) {
            if (!(stop_ && stop_->StopRequested())) {
                sink_.Report(
                    {JobEventKind::PackageCopyFailed, "system/" + file.Folder + "/" + file.Name});
            }
            continue;
        }
        placedFiles_.push_back(target);
    }
}

std::vector<DeviceFile> RomExtras::FilesForImage(const DeviceFacts& device) {
    DeviceFacts told = device;
    if (rom_) told.RomName = rom_->Name();
    // An application has a folder of its own in an image, so its libraries never meet the
    // ROM's.
    return apps_.FilesFor(told, inputs_.ExtractLibraries, {}, sink_, stop_);
}

void RomExtras::CheckOutput(const std::string& outputPath, const std::string& outputName,
                            const std::vector<ArchiveEntry>* listed) {
    if (!inputs_.CheckOutput || rom_ == nullptr) return;
    const bool blockBased = rom_->BlockBased();
    OutputExpectations expected;
    // What went into or out of a system image is checked by the image's own rebuild (e2fsck);
    // here only the package as recovery reads it.
    if (!blockBased) expected.Staged = StagedFiles(stageRoot_);
    for (const auto& entry : blockBased ? std::vector<std::string>{} : recorder_.Removed) {
        expected.Removed.push_back(entry);
        // The companion went in the same run.
        const std::string companion = CompanionEntry(entry);
        if (companion != entry) expected.Removed.push_back(companion);
    }
    OutputCheckResult result =
        CheckOutputPackage(workspace_, outputPath, rom_->Path(), expected, stop_, listed);
    if (stop_ && stop_->StopRequested()) return;
    // Only what the rebuild itself left undone fails the ROM's steps; the rest is a warning.
    const JobEventKind kind = result.RebuildIncomplete() ? JobEventKind::OutputCheckFailed
                              : result.Clean()           ? JobEventKind::OutputCheckPassed
                                                         : JobEventKind::OutputCheckWarned;
    sink_.Report({.Kind = kind, .Subject = outputName, .Check = std::move(result)});
}

}  // namespace tolvin
