/*
 * Checks a job request before anything runs, gathering faults in one shared list instead of ending
 * at the first. The order of the checks matters: removal lists are read only while no fault is
 * known, and reading them fills the request's own removal list, which the protected check and the
 * nothing-to-do check then look at. The caller's request is therefore changed, even when faults
 * come back.
 */
#include "engine/job/request_rules.h"

#include <map>
#include <set>

#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/protected_apps.h"

namespace tolvin {

namespace {

void CheckFilesExist(const JobRequest& request, std::vector<RequestFault>& faults) {
    const JobInputs& inputs = request.Inputs;
    for (const auto* list : {&inputs.PackagePaths, &inputs.RomPaths, &request.RemovalListFiles}) {
        for (const auto& path : *list) {
            if (!PathExists(path)) {
                faults.push_back({.Problem = RequestProblem::NoSuchFile, .Path = path});
            } else if (!IsRegularFile(path)) {
                faults.push_back({.Problem = RequestProblem::NotRegularFile, .Path = path});
            }
        }
    }
}

// Each name keeps the first path that had it: a/X.apk, b/X.apk and c/X.apk give two faults, a with
// b and a with c.
void CheckPackageNames(const JobInputs& inputs, std::vector<RequestFault>& faults) {
    std::map<std::string, std::string> byName;
    for (const auto& path : inputs.PackagePaths) {
        const auto [at, inserted] = byName.emplace(FileNamePart(path), path);
        if (!inserted) faults.push_back({RequestProblem::SamePackageName, at->second, path});
    }
}

// Reads each list into the inputs' removal list: a line that names no application is a
// mistake to fix, not one to find out about halfway through a batch.
void LoadRemovalLists(JobRequest& request, std::vector<RequestFault>& faults, StopSignal* stop) {
    // Starts from the entries already in the inputs, so a list that repeats one does not add it
    // again.
    std::set<std::string> taken(request.Inputs.RemovalList.begin(),
                                request.Inputs.RemovalList.end());
    for (const auto& path : request.RemovalListFiles) {
        // A stop adds no fault and keeps the entries read so far, so an empty result does not show
        // that every list was read.
        if (stop && stop->StopRequested()) return;
        const auto list = LoadDebloatList(path);
        if (!list) {
            faults.push_back({.Problem = RequestProblem::ListUnreadable, .Path = path});
            continue;
        }
        // Rejected lines do not hold back the good entries of the same list, so the protected
        // check still sees those.
        for (const auto& rejected : list->Rejected) {
            faults.push_back({RequestProblem::ListLineRejected, path, {}, rejected});
        }
        // A lookup per line: lists of any length load in linear time.
        for (const auto& entry : list->Entries) {
            if (taken.insert(entry).second) request.Inputs.RemovalList.push_back(entry);
        }
    }
}

void CheckProtected(const JobRequest& request, std::vector<RequestFault>& faults) {
    if (request.AllowProtectedRemovals) return;
    const JobInputs& inputs = request.Inputs;
    for (const auto* entries : {&inputs.RemovalEntries, &inputs.RemovalList}) {
        for (const auto& entry : *entries) {
            const std::string application = ProtectedApplicationOf(entry);
            if (!application.empty()) {
                faults.push_back({RequestProblem::ProtectedRemoval, entry, application});
            }
        }
    }
}

}  // namespace

std::vector<RequestFault> CheckRequest(JobRequest& request, StopSignal* stop) {
    std::vector<RequestFault> faults;
    CheckFilesExist(request, faults);
    CheckPackageNames(request.Inputs, faults);
    // A list that is missing was said above; reading the others still finds their faults.
    if (faults.empty()) LoadRemovalLists(request, faults, stop);
    CheckProtected(request, faults);
    // Asked only when nothing else is wrong, since unread lists could make a request look empty.
    if (faults.empty() && request.NeedsWork && !HasWorkForRoms(request.Inputs)) {
        faults.push_back({.Problem = RequestProblem::NothingToDo});
    }
    return faults;
}

}  // namespace tolvin
