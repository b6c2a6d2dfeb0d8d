#include "engine/install/recovery.h"

#include <algorithm>
#include <charconv>

#include "engine/install/device_names.h"
#include "engine/install/edify.h"
#include "engine/install/package_files.h"
#include "engine/install/recovery_state.h"
#include "engine/os/stop_signal.h"

namespace tolvin::install {

namespace {

constexpr std::string_view kUpdateBinary = "META-INF/com/google/android/update-binary";
constexpr std::string_view kUpdaterScript = "META-INF/com/google/android/updater-script";
// Scripts are a few KiB; an interpreter a few MiB.
constexpr std::size_t kMaxScriptBytes = 1024 * 1024;
constexpr std::size_t kMaxBinaryBytes = 64 * 1024 * 1024;

using edify::Evaluator;
using edify::Expr;
using edify::Outcome;

// Functions that only talk to the person at the phone, or wipe what no install leaves.
void AddScreenFunctions(std::map<std::string, edify::Function>& functions) {
    for (const char* name : {"ui_print", "show_progress", "set_progress", "wipe_cache",
                             "enable_reboot", "set_stage", "tune2fs"}) {
        functions[name] = [](const Expr& call, Evaluator& evaluator) {
            std::vector<std::string> values;
            if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
            return Outcome::Of("t");
        };
    }
    // A two-step install asks which step it is in; on a computer it is always the first.
    functions["get_stage"] = [](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
        return Outcome::Of("");
    };
}

void AddDeviceFunctions(RecoveryState& state, std::map<std::string, edify::Function>& functions) {
    // Every property getprop reads is the phone's own: none is known here.
    functions["getprop"] = [&state](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
        if (values.size() != 1) return WrongArguments(call);
        state.DeviceAsked.push_back(values[0]);
        return Outcome::Of("");
    };
    functions["is_mounted"] = [&state](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
        if (values.size() != 1) return WrongArguments(call);
        const auto point = CleanDevicePath(values[0]);
        return Outcome::Of(edify::Truth(point && state.Mounts.count(*point) != 0));
    };
    functions["mount"] = [&state](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
        if (values.size() != 4 && values.size() != 5) return WrongArguments(call);
        const auto point = CleanDevicePath(values[3]);
        if (!point) return state.Refuse(call, "the mount point is no absolute path", values[3]);
        const auto partition = PartitionOfDevice(values[2], *point);
        if (!partition) return state.Refuse(call, "the device names no partition", values[2]);
        state.Mounts[*point] = *partition;
        state.DevicePoints[values[2]] = *point;
        return Outcome::Of(*point);
    };
    functions["unmount"] = [&state](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
        if (values.size() != 1) return WrongArguments(call);
        const auto point = CleanDevicePath(values[0]);
        if (!point || state.Mounts.erase(*point) == 0) {
            return state.Refuse(call, "nothing is mounted there", values[0]);
        }
        return Outcome::Of(*point);
    };
    // Programs and patches of the package's own run on the phone only.
    functions["run_program"] = [&state](const Expr& call, Evaluator& evaluator) {
        std::vector<std::string> values;
        if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
        if (values.empty()) return WrongArguments(call);
        state.Note(InstallNote::Kind::ProgramSkipped, call, values[0]);
        return Outcome::Of("0");
    };
    for (const char* name : {"apply_patch", "apply_patch_check", "apply_patch_space"}) {
        functions[name] = [&state](const Expr& call, Evaluator& evaluator) {
            std::vector<std::string> values;
            if (Outcome told = evaluator.EvaluateArguments(call, values); !told.Ok) return told;
            state.Note(InstallNote::Kind::PatchSkipped, call,
                       values.empty() ? std::string() : values[0]);
            return Outcome::Of("t");
        };
    }
}

// The failures a check of the phone leads to.
bool IsCheckFailure(const Outcome& outcome) {
    return outcome.Command == "assert" || outcome.Command == "abort";
}

std::string Joined(const std::vector<std::string>& words) {
    std::string joined;
    for (const auto& word : words) {
        if (joined.find(word) != std::string::npos) continue;
        joined += (joined.empty() ? "" : ", ") + word;
    }
    return joined;
}

// Runs the script one top-level statement at a time, so a check of the phone that fails ends
// only its own statement.
void RunScript(const Expr& script, RecoveryState& state) {
    std::map<std::string, edify::Function> functions;
    AddScreenFunctions(functions);
    AddDeviceFunctions(state, functions);
    AddFileFunctions(state, functions);
    AddBlockFunctions(state, functions);
    Evaluator evaluator(std::move(functions));
    const std::vector<Expr> single{script};
    const std::vector<Expr>& statements =
        script.What == Expr::Kind::Sequence ? script.Parts : single;
    for (const Expr& statement : statements) {
        state.DeviceAsked.clear();
        state.LastProblem.reset();
        Outcome outcome = evaluator.Evaluate(statement);
        if (state.Stopped()) {
            state.Run.State = InstallState::Failed;
            state.Run.Failure = Outcome::Failed("stopped", statement.Line);
            return;
        }
        if (outcome.Ok) continue;
        if (IsCheckFailure(outcome) && !state.DeviceAsked.empty()) {
            state.Run.Notes.push_back({InstallNote::Kind::DeviceCheck, outcome.Line,
                                       outcome.Command, Joined(state.DeviceAsked)});
            continue;
        }
        // An abort after a function that failed: the function is what went wrong.
        if (IsCheckFailure(outcome) && state.LastProblem) {
            Outcome cause = *state.LastProblem;
            cause.Failure = outcome.Failure + " (" + cause.Command + ": " + cause.Failure + ")";
            cause.Line = outcome.Line;
            outcome = std::move(cause);
        }
        state.Run.State = InstallState::Failed;
        state.Run.Failure = std::move(outcome);
        return;
    }
}

InstallRun NotEmulated(NotEmulatedReason reason, std::string detail = {}) {
    InstallRun run;
    run.State = InstallState::NotEmulated;
    run.NotEmulated = reason;
    run.NotEmulatedDetail = std::move(detail);
    return run;
}

}  // namespace

bool RecoveryState::Stopped() const {
    return Request.Stop && Request.Stop->StopRequested();
}

void RecoveryState::Note(InstallNote::Kind kind, const Expr& call, std::string detail) {
    Run.Notes.push_back({kind, call.Line, call.Text, std::move(detail)});
}

Outcome RecoveryState::Refuse(const Expr& call, std::string why, std::string path) {
    LastProblem = FunctionFailed(call, std::move(why), std::move(path));
    return Outcome::Of("");
}

std::optional<std::string> RecoveryState::PartitionOf(const std::string& device,
                                                     std::string_view transferList) const {
    const auto point = DevicePoints.find(device);
    return PartitionOfDevice(device, point == DevicePoints.end() ? "" : point->second,
                             transferList);
}

std::optional<std::string> RecoveryState::MountPointOf(const std::string& partition) const {
    for (const auto& [point, mounted] : Mounts) {
        if (mounted == partition) return point;
    }
    return std::nullopt;
}

std::optional<std::string> CleanDevicePath(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::string clean;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        clean += '/';
        clean += part;
    }
    return clean.empty() ? std::string("/") : clean;
}

std::optional<unsigned long long> ParseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

Outcome FunctionFailed(const Expr& call, std::string why, std::string path) {
    Outcome failed = Outcome::Failed(std::move(why), call.Line);
    failed.Command = call.Text;
    failed.Path = std::move(path);
    return failed;
}

Outcome WrongArguments(const Expr& call) {
    return Outcome::Failed(call.Text + "() was given the wrong number of arguments", call.Line);
}

bool UsablePartitionName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

bool IsShellScript(std::string_view head) {
    return head.substr(0, 2) == "#!";
}

InstallRun EmulateInstall(const RecoveryRequest& request) {
    PackageFiles& package = *request.Package;
    if (package.FindFile("payload.bin")) return NotEmulated(NotEmulatedReason::Payload);
    if (!package.FindFile(kUpdateBinary)) return NotEmulated(NotEmulatedReason::NoUpdateBinary);
    const auto binary = package.Read(kUpdateBinary, kMaxBinaryBytes);
    if (binary && IsShellScript(*binary)) {
        return NotEmulated(NotEmulatedReason::ShellInstaller,
                           binary->substr(0, binary->find('\n')));
    }
    if (!package.FindFile(kUpdaterScript)) return NotEmulated(NotEmulatedReason::NoUpdaterScript);
    const auto text = package.Read(kUpdaterScript, kMaxScriptBytes);
    if (!text) return NotEmulated(NotEmulatedReason::ScriptUnreadable);
    const edify::ParseResult parsed = edify::Parse(*text);
    if (!parsed.Script) {
        return NotEmulated(NotEmulatedReason::ScriptUnreadable,
                           "line " + std::to_string(parsed.ProblemLine) + ": " + parsed.Problem);
    }
    InstallRun run;
    RecoveryState state(request, run);
    RunScript(*parsed.Script, state);
    return run;
}

}  // namespace tolvin::install
