#pragma once

// What the emulated recovery's functions share while one script runs: the package, the run's
// result so far, what is mounted where. Each function family registers itself here.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/install/edify_eval.h"
#include "engine/install/recovery.h"

namespace tolvin::install {

class RecoveryState {
public:
    RecoveryState(const RecoveryRequest& request, InstallRun& run)
        : Request(request), Package(*request.Package), Run(run) {}

    const RecoveryRequest& Request;
    PackageFiles& Package;
    InstallRun& Run;
    std::map<std::string, std::string> Mounts;        // mount point -> partition
    std::map<std::string, std::string> DevicePoints;  // device -> where it was mounted
    // Properties of the phone the statement now running asked for.
    std::vector<std::string> DeviceAsked;
    // Why the last function that answered "" did so: recovery says it on screen and goes on,
    // and the abort that usually follows names only the script's own words.
    std::optional<edify::Outcome> LastProblem;

    bool Stopped() const;
    void Note(InstallNote::Kind kind, const edify::Expr& call, std::string detail);
    // An answer of "" with why, for a failure the script decides about.
    edify::Outcome Refuse(const edify::Expr& call, std::string why, std::string path = {});
    // The partition a device argument names, with what the script mounted it on and the
    // transfer list written to it, when there is one.
    std::optional<std::string> PartitionOf(const std::string& device,
                                           std::string_view transferList = {}) const;
    // The mount point a partition is mounted on, if it is.
    std::optional<std::string> MountPointOf(const std::string& partition) const;
};

// An absolute path without "." or ".." parts, repeated or trailing slashes; nothing for a
// relative path or one that climbs.
std::optional<std::string> CleanDevicePath(std::string_view path);

// A number as recovery reads one: "0x" hexadecimal, a leading 0 octal, else decimal.
std::optional<unsigned long long> ParseNumber(std::string_view text);

edify::Outcome WrongArguments(const edify::Expr& call);
// A failure of the function called, that stops the script: why, and the path it was about.
edify::Outcome FunctionFailed(const edify::Expr& call, std::string why, std::string path);

// A partition's name becomes an image file's name: nothing but what partition names are made of.
bool UsablePartitionName(const std::string& name);

void AddFileFunctions(RecoveryState& state, std::map<std::string, edify::Function>& functions);
void AddBlockFunctions(RecoveryState& state, std::map<std::string, edify::Function>& functions);

}  // namespace tolvin::install
