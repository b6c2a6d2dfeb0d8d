#pragma once

#include <string>
#include <vector>

#include "engine/rom/debloat_list.h"
#include "engine/rom/job_inputs.h"

namespace tolvin {

class StopSignal;

// What a front end asks of a job before it runs: the inputs, the removal list files to read
// into them, and whether removing a protected application was asked for deliberately.
struct JobRequest {
    JobInputs Inputs;
    std::vector<std::string> RemovalListFiles;
    bool AllowProtectedRemovals = false;
    // A job must add or remove something; a scan asks for nothing to be done.
    bool NeedsWork = true;
};

enum class RequestProblem {
    NoSuchFile,        // Path: a package, ROM or list named that does not exist
    NotRegularFile,    // Path: exists but is no regular file
    SamePackageName,   // Path, Other: two packages of one file name would stage to one file
    ListUnreadable,    // Path: a removal list that cannot be read
    ListLineRejected,  // Path, Line: a list line that names no application
    ProtectedRemoval,  // Path: the entry; Other: the application a ROM cannot do without
    NothingToDo,       // neither a package to add nor an application to remove
};

struct RequestFault {
    RequestProblem Problem = RequestProblem::NothingToDo;
    std::string Path{};
    std::string Other{};
    RejectedLine Line{};  // ListLineRejected only
};

// The rules every request passes before anything runs, so a typo does not cost a
// half-processed batch: every file exists and is a regular file, no two packages share a file
// name, each removal list reads and every line names an application (its entries join the
// inputs' removal list, each once), no protected application is removed unless allowed, and
// there is something to do. Empty when the request may run. A stop ends the list reading.
std::vector<RequestFault> CheckRequest(JobRequest& request, StopSignal* stop = nullptr);

}  // namespace tolvin
