#include "app/cli_main.h"

#include <unistd.h>

#include <cstdlib>
#include <ostream>

#include "services/app_settings.h"
#include "app/cli_options.h"
#include "engine/file_ops.h"
#include "engine/messages.h"
#include "engine/preinstall_job.h"
#include "engine/rom_scan.h"
#include "engine/stop_signal.h"
#include "engine/run_log.h"
#include "services/usage_count.h"
#include "engine/workspace.h"

namespace tolvin {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Prints what the engine reports, as the window would show it; progress lines also go to
// the run log, as the window's do.
class PrintingSink : public MessageSink {
public:
    explicit PrintingSink(std::ostream& out) : out_(out) {}
    void Send(WorkerMessage message, const std::string& text) override {
        if (message == UM_LOG_LINE) {
            out_ << text << '\n' << std::flush;
            AppendRunLog(text);
        } else if (message == UM_SCAN_ITEM) {
            out_ << text << '\n' << std::flush;
        }
    }

private:
    std::ostream& out_;
};

std::string Absolute(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    char* cwd = getcwd(nullptr, 0);
    std::string absolute = cwd ? std::string(cwd) + "/" + path : path;
    free(cwd);
    return absolute;
}

// Files named on the command line are checked before anything runs, so a typo does not
// cost a half-processed batch.
bool AllFilesExist(const CliOptions& options, std::ostream& err) {
    bool ok = true;
    for (const auto* list : {&options.Packages, &options.Roms}) {
        for (const auto& path : *list) {
            if (!IsRegularFile(path)) {
                err << "tolvin-cli: no such file: " << path << '\n';
                ok = false;
            }
        }
    }
    return ok;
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
           StopSignal* stop) {
    const CliOptions options = ParseCliOptions(arguments);
    if (options.Which == CliOptions::Command::Help) {
        out << CliUsage();
        return kExitOk;
    }
    if (!options.Error.empty()) {
        err << "tolvin-cli: " << options.Error << "\n\n" << CliUsage();
        return kExitUsage;
    }
    if (!AllFilesExist(options, err)) return kExitUsage;

    const AppSettings settings = LoadAppSettings();
    Workspace workspace;
    if (!PrepareWorkspace(options, settings, workspace, err)) return kExitFailed;

    PrintingSink sink(out);
    if (options.Which == CliOptions::Command::Scan) {
        const std::string rom = Absolute(options.Roms.front());
        if (!ScanRom(workspace, rom, sink, stop)) {
            // A stop says so by the exit status alone.
            if (stop && stop->StopRequested()) return kExitFailed;
            err << "tolvin-cli: the archiver could not list " << rom
                << " (not an archive, damaged or unreadable)\n";
            return kExitFailed;
        }
        return kExitOk;
    }

    JobInputs inputs;
    for (const auto& path : options.Packages) inputs.PackagePaths.push_back(Absolute(path));
    for (const auto& path : options.Roms) inputs.RomPaths.push_back(Absolute(path));
    inputs.RemovalEntries = options.Removals;
    inputs.RemovalWanted = !options.Removals.empty();

    const auto reportUsage = [&settings] { SendUsageCount(settings, CurrentUserName()); };
    // No settling pause: nothing on a terminal needs time to show the first line.
    const JobOutcome outcome = PreinstallJob(workspace, inputs, sink, reportUsage, stop, 0);
    return outcome.AllSucceeded() ? kExitOk : kExitFailed;
}

}  // namespace tolvin
