#pragma once

#include <string>

#include "engine/os/workspace.h"

namespace tolvin {

class StopSignal;

// A private folder below the staging root for one job: its staged tree. Private so that two
// workers or two programs never see each other's files; removed with everything in it when
// the object goes.
class WorkArea {
public:
    // prefix names the owner ("job"). Leaves Folder() empty when it cannot be made.
    WorkArea(const Workspace& workspace, const std::string& prefix);
    ~WorkArea();
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;

    bool Ready() const { return !folder_.empty(); }
    const std::string& Folder() const { return folder_; }         // ends with "/"
    std::string StageRoot() const { return folder_ + "stage/"; }  // what goes into packages

private:
    std::string stagingRoot_;
    std::string folder_;
};

// One ROM's rooms inside a job's work area: a staged tree of its own, made of the job's staged
// files (linked, not copied), that the files its device needs are added to and taken from,
// and scratch room. ROMs worked on side by side thus never see each other's files. Removed
// with everything in it when the object goes.
class RomArea {
public:
    // rom: the ROM's 1-based number in the batch. Not Ready when a folder or a file of the
    // staged tree could not be made, or a stop came.
    RomArea(const WorkArea& job, int rom, StopSignal* stop);
    ~RomArea();
    RomArea(const RomArea&) = delete;
    RomArea& operator=(const RomArea&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Folder() const { return folder_; }         // ends with "/"
    std::string StageRoot() const { return folder_ + "stage/"; }  // ends with "/"
    std::string WorkFolder() const { return folder_ + "work/"; }  // ends with "/"

private:
    std::string folder_;
    bool ready_ = false;
};

// Removes work areas left by programs that are no longer running (a crash, a kill), those
// of scans that earlier versions made included.
void RemoveAbandonedWorkAreas(const std::string& stagingRoot);

// Removes half-built packages (".part-<pid>-...") that programs no longer running left in the
// output folder.
void RemoveAbandonedPartials(const std::string& outputFolder);

}  // namespace tolvin
