#include "app/cli_main.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/cli_options.h"
#include "engine/job/preinstall_job.h"
#include "engine/job/request_rules.h"
#include "engine/job/rom_scan.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/run_log.h"
#include "engine/os/stop_signal.h"
#include "engine/os/workspace.h"
#include "engine/rom/debloat_list.h"
#include "engine/rom/job_events.h"
#include "services/app_settings.h"
#include "services/event_lines.h"
#include "services/job_progress.h"
#include "services/rom_ordered_lines.h"
#include "services/run_log_sink.h"
#include "services/usage_count.h"

namespace tolvin {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The progress of a job on a terminal: one line, redrawn in place with a carriage return, that
// steps aside for every line the job prints and is wiped at the job's end.
class ProgressLine {
public:
    explicit ProgressLine(std::ostream& err) : err_(err) { progress_.Start(Clock::now()); }

    void OnEvent(const JobEvent& event) {
        if (!progress_.OnEvent(event, Clock::now())) return;
        if (progress_.Ended()) {
            Wipe();
        } else {
            Draw();
        }
    }
    // Before a line of the job is printed.
    void StepAside() { Wipe(); }
    // After it.
    void Return() {
        if (!progress_.Ended() && !progress_.Running().empty()) Draw();
    }

private:
    using Clock = JobProgress::Clock;

    // At most this many characters of a ROM's name, so the line fits a usual terminal.
    static constexpr std::size_t kNameRoom = 32;

    static std::string ShortName(const std::string& name, std::size_t room) {
        // Counted in characters, not bytes: a name may be Chinese.
        std::vector<std::size_t> starts;
        for (std::size_t at = 0; at < name.size(); ++at) {
            if ((static_cast<unsigned char>(name[at]) & 0xC0) != 0x80) starts.push_back(at);
        }
        if (starts.size() <= room) return name;
        const std::size_t keep = (room - 1) / 2;
        return name.substr(0, starts[keep]) + "\u2026" + name.substr(starts[starts.size() - keep]);
    }

    void Draw() {
        const auto now = Clock::now();
        const auto running = progress_.Running();
        if (running.empty()) return;
        char percent[16];
        std::snprintf(percent, sizeof percent, "[%3d%%]", progress_.Percent());
        std::string text = percent;
        if (progress_.TotalBytes() > 0) {
            text += " " + FormatBytes(progress_.DoneBytes()) + " of " +
                    FormatBytes(progress_.TotalBytes());
        }
        // Side by side, each running ROM with its own share, the names shorter to fit.
        const std::size_t nameRoom = std::max<std::size_t>(kNameRoom / running.size(), 12);
        for (std::size_t i = 0; i < running.size(); ++i) {
            const auto& rom = running[i];
            text += (i == 0 ? "  ROM " : ", ROM ") + std::to_string(rom.Index) + "/" +
                    std::to_string(progress_.RomCount()) + " " + ShortName(rom.Name, nameRoom);
            if (running.size() > 1 || rom.Percent > 0) {
                text += " " + std::to_string(rom.Percent) + "%";
            }
        }
        text += "  " + FormatDuration(progress_.Elapsed(now)) + " elapsed";
        if (const auto left = progress_.Remaining(now)) {
            text += ", about " + FormatDuration(*left) + " left";
        }
        if (text == shown_) return;
        err_ << "\r\033[K" << text << std::flush;
        shown_ = text;
    }

    void Wipe() {
        if (shown_.empty()) return;
        err_ << "\r\033[K" << std::flush;
        shown_.clear();
    }

    std::ostream& err_;
    JobProgress progress_;
    std::string shown_;
};

// Prints what the engine reports, as the window would show it; every line shown also goes to
// the run log, as the window's do. The lines of ROMs worked on side by side are printed ROM by
// ROM in the batch's order; the progress line follows every ROM as it happens.
class PrintingSink : public JobEventSink {
public:
    PrintingSink(std::ostream& out, std::ostream& err, StopSignal* stop,
                 ProgressLine* progress = nullptr)
        : out_(out),
          stop_(stop),
          progress_(progress),
          log_([&err](const std::string& logFile) {
              err << "tolvin-cli: cannot write the run log " << logFile << '\n';
          }),
          inOrder_([this](const JobEvent& event) { PrintLine(event); }) {}
    void Report(const JobEvent& event) override {
        inOrder_.Take(event);
        if (progress_) progress_->OnEvent(event);
    }

private:
    void PrintLine(const JobEvent& event) {
        if (auto line = LineFor(event)) {
            log_.Record(*line);
            Print(*line);
        } else if (event.Kind == JobEventKind::ScanItem) {
            Print(event.Subject);
        }
    }

    // A name from a package or an image may hold a line break or a terminal's escape bytes:
    // printed as they are, they could forge a line of ours. Shown as the run log keeps them.
    // Nobody reads a closed output any more (`tolvin-cli run ... | head -3`): that is a stop,
    // so the job cleans up and ends instead of going on unseen.
    void Print(const std::string& text) {
        if (!out_) return;
        if (progress_) progress_->StepAside();
        out_ << EscapeControlBytes(text) << '\n' << std::flush;
        if (!out_ && stop_) stop_->RequestStop();
        if (progress_) progress_->Return();
    }

    std::ostream& out_;
    StopSignal* stop_;
    ProgressLine* progress_;
    RunLogSink log_;
    RomOrderedEvents inOrder_;
};

std::string Absolute(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    char* cwd = getcwd(nullptr, 0);
    std::string absolute = cwd ? std::string(cwd) + "/" + path : path;
    free(cwd);
    return absolute;
}

JobRequest RequestFrom(const CliOptions& options) {
    JobRequest request;
    JobInputs& inputs = request.Inputs;
    for (const auto& path : options.Packages) inputs.PackagePaths.push_back(Absolute(path));
    for (const auto& path : options.PrivilegedPackages) {
        inputs.PrivilegedPackagePaths.push_back(Absolute(path));
    }
    for (const auto& path : options.Roms) inputs.RomPaths.push_back(Absolute(path));
    inputs.RemovalEntries = options.Removals;
    inputs.ExtractLibraries = options.ExtractLibraries;
    inputs.SystemPartitionBytes = options.SystemPartitionBytes;
    inputs.CheckOutput = options.CheckOutput;
    inputs.ParallelRoms = options.ParallelRoms;
    inputs.VerifyInstall = options.VerifyInstall;
    inputs.ReportJson = options.ReportJson;
    request.RemovalListFiles = options.RemovalLists;
    request.AllowProtectedRemovals = options.Force;
    request.NeedsWork = options.Which == CliOptions::Command::Run;
    return request;
}

void PrintFault(const RequestFault& fault, std::ostream& err) {
    err << "tolvin-cli: ";
    switch (fault.Problem) {
        case RequestProblem::NoSuchFile:
            err << "no such file: " << fault.Path;
            break;
        case RequestProblem::NotRegularFile:
            err << "not a regular file: " << fault.Path;
            break;
        case RequestProblem::SamePackageName:
            err << "two packages have the file name " << FileNamePart(fault.Path) << ": "
                << fault.Path << " and " << fault.Other;
            break;
        case RequestProblem::ListUnreadable:
            err << "cannot read the removal list " << fault.Path;
            break;
        case RequestProblem::ListLineRejected:
            err << fault.Path << " line " << fault.Line.Line.Number << ": "
                << (fault.Line.Problem == ListLineProblem::NotUtf8
                        ? "not UTF-8 text"
                        : "not an application below system/app or system/priv-app")
                << ": " << fault.Line.Line.Text;
            break;
        case RequestProblem::ProtectedRemoval:
            err << "refusing to remove " << fault.Path << ": " << fault.Other
                << " is an application a ROM cannot boot, be used or make calls without;"
                   " give --force to remove it all the same";
            break;
        case RequestProblem::NothingToDo:
            err << "nothing to do: no package to add, and the removal lists name no application";
            break;
    }
    err << '\n';
}

bool PrepareWorkspace(const CliOptions& options, const AppSettings& settings, Workspace& workspace,
                      std::ostream& err) {
    if (!ProvisionArchiver(workspace, settings.ArchiverPath)) {
        err << "tolvin-cli: the archiver was not found ("
            << (settings.ArchiverPath.empty() ? std::string("7za on PATH") : settings.ArchiverPath)
            << "); install the Debian package p7zip-full or set ArchiverPath in "
            << SettingsFilePath() << '\n';
        return false;
    }
    SetUpWorkFolders(workspace, Absolute(options.Workspace));
    return true;
}

}  // namespace

int RunCli(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
           StopSignal* stop, CliProgress progress) {
    const CliOptions options = ParseCliOptions(arguments);
    if (options.Which == CliOptions::Command::Help) {
        out << CliUsage();
        return kExitOk;
    }
    if (!options.Error.empty()) {
        err << "tolvin-cli: " << options.Error << "\n\n" << CliUsage();
        return kExitUsage;
    }
    JobRequest request = RequestFrom(options);
    const auto faults = CheckRequest(request, stop);
    if (stop && stop->StopRequested()) return kExitFailed;
    for (const auto& fault : faults) PrintFault(fault, err);
    if (!faults.empty()) return kExitUsage;

    const AppSettings settings = LoadAppSettings();
    Workspace workspace;
    if (!PrepareWorkspace(options, settings, workspace, err)) return kExitFailed;

    if (options.Which == CliOptions::Command::Scan) {
        PrintingSink sink(out, err, stop);
        const std::string rom = request.Inputs.RomPaths.front();
        if (!ScanRom(workspace, rom, sink, stop)) {
            // A stop says so by the exit status alone; what else kept the scan from reading
            // the package's applications was said above, with its reason.
            return kExitFailed;
        }
        return kExitOk;
    }

    // Progress is for a person at a terminal; a script reading err gets only the problems.
    const bool showProgress = progress == CliProgress::Always ||
                              (progress == CliProgress::IfTerminal && ::isatty(STDERR_FILENO) == 1);
    ProgressLine progressLine(err);
    PrintingSink sink(out, err, stop, showProgress ? &progressLine : nullptr);
    const auto reportUsage = [&settings, stop] {
        SendUsageCount(settings, CurrentUserName(),
                       [stop] { return stop != nullptr && stop->StopRequested(); });
    };
    // No settling pause: nothing on a terminal needs time to show the first line.
    const JobOutcome outcome = PreinstallJob(workspace, request.Inputs, sink, reportUsage, stop, 0);
    return outcome.AllSucceeded() ? kExitOk : kExitFailed;
}

}  // namespace tolvin
