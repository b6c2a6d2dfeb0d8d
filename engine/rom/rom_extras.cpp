#include "engine/rom/rom_extras.h"

#include <algorithm>
#include <set>

#include "engine/archive/archive_reading.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/debloat_list.h"
#include "engine/rom/native_libs.h"
#include "engine/rom/opened_rom.h"
#include "engine/rom/output_check.h"
#include "engine/rom/rebuild_plan.h"

namespace tolvin {

namespace {

// build.prop is a few kilobytes; a larger one is no build.prop to go by.
constexpr std::size_t kBuildPropLimit = 1024 * 1024;

}  // namespace

void RomExtras::RemovalRecorder::Report(const JobEvent& event) {
    if (event.Kind == JobEventKind::EntryRemoved) Removed.push_back(event.Subject);
    next_.Report(event);
}

RomExtras::RomExtras(const Workspace& workspace, const JobInputs& inputs,
                     NativeLibraries& libraries, std::string stageRoot, JobEventSink& sink,
                     StopSignal* stop)
    : workspace_(workspace),
      inputs_(inputs),
      libraries_(libraries),
      stageRoot_(std::move(stageRoot)),
      sink_(sink),
      stop_(stop),
      recorder_(sink) {}

RomExtras::~RomExtras() {
    for (const auto& path : placedLibraries_) RemoveOwnWorkFile(path);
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
    if (inputs_.ExtractLibraries && libraries_.Any()) {
        bool x86 = false;
        // Only a package with x86 libraries makes the ROM's ABI matter.
        if (libraries_.DependsOnRomAbi()) {
            std::optional<std::string> buildProp;
            if (contents.HasFile(kBuildPropEntry)) {
                buildProp = ReadSmallEntry(workspace_, rom.Path(), std::string(kBuildPropEntry),
                                           kBuildPropLimit, stop_);
            }
            x86 = RomIsX86(contents, buildProp);
        }
        // A block-based package's own libraries are inside its image, where its rebuild looks.
        const auto romHas = [&contents, blockBased](const std::string& name) {
            return !blockBased && contents.HasFile("system/lib/" + name);
        };
        placedLibraries_ =
            libraries_.StageFor(x86, stageRoot_ + "system/lib/", romHas, sink_, stop_);
        inputs_.ApplicationLibraries = placedLibraries_;
    }
    return !(stop_ && stop_->StopRequested());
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
