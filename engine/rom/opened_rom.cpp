/*
 * Opens a ROM package and tells whether a job can work on it. OpenRom runs the package check,
 * which fills in the listing, and wraps that listing in an OpenedRom; building it settles the
 * package's layout from the file paths alone. ReportOpening then takes the same opening and turns
 * a failed check into at most one event for the sink.
 */
#include "engine/rom/opened_rom.h"

#include <vector>

#include "engine/os/path_rules.h"
#include "engine/rom/job_events.h"

namespace tolvin {

namespace {

block::RomDetection DetectionOf(const RomContents& contents) {
    std::vector<std::string> paths;
    paths.reserve(contents.Files().size());
    for (const auto& [path, size] : contents.Files()) paths.push_back(path);
    return block::DetectRomLayout(paths);
}

}  // namespace

// Members are set in the order the class declares them, and the later ones read earlier members,
// not the moved-from parameters: name_ needs path_, detection_ needs contents_. Reordering the
// fields would break this.
OpenedRom::OpenedRom(std::string path, RomContents contents)
    : path_(std::move(path)),
      name_(FileNamePart(path_)),
      contents_(std::move(contents)),
      detection_(DetectionOf(contents_)) {}

bool OpenedRom::BlockBased() const {
    using block::RomLayout;
    const RomLayout layout = detection_.Layout;
    return layout == RomLayout::TransferList || layout == RomLayout::PartitionImage ||
           layout == RomLayout::Payload;
}

RomOpening OpenRom(const Workspace& workspace, const std::string& romPath, StopSignal* stop) {
    RomOpening opening;
    RomContents contents;
    opening.Check = CheckRomPackage(workspace, romPath, stop, &contents, &opening.Reason);
    if (opening.Check == RomCheck::Supported || opening.Check == RomCheck::NotSupported) {
        opening.Rom.emplace(romPath, std::move(contents));
    }
    return opening;
}

bool ReportOpening(const RomOpening& opening, const Workspace& workspace,
                   const std::string& romPath, JobEventSink& sink) {
    // Taken from romPath because opening.Rom is empty when the listing did not finish.
    const std::string romName = FileNamePart(romPath);
    switch (opening.Check) {
        case RomCheck::Supported:
            return true;
        case RomCheck::Stopped:
            // A stop during the listing says nothing about the package.
            return false;
        // Rom is filled in for this result too, so a present Rom alone does not mean a supported
        // package.
        case RomCheck::NotSupported:
            sink.Report({JobEventKind::RomWithoutManifest, romName});
            return false;
        case RomCheck::NotAnArchive:
            sink.Report({JobEventKind::RomRejected, romName});
            return false;
        case RomCheck::Unreadable:
            sink.Report({.Kind = JobEventKind::RomUnreadable,
                         .Subject = romName,
                         .Reason = opening.Reason});
            return false;
        case RomCheck::Damaged:
            sink.Report(
                {.Kind = JobEventKind::RomDamaged, .Subject = romName, .Reason = opening.Reason});
            return false;
        case RomCheck::ArchiverMissing:
            sink.Report({JobEventKind::ArchiverNotStarted, workspace.ArchiverPath});
            return false;
    }
    return false;
}

}  // namespace tolvin
