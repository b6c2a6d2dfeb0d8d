#include "gui/wizard/wizard_workers.h"

#include <chrono>

#include "engine/job/preinstall_job.h"
#include "engine/job/rom_scan.h"
#include "services/event_lines.h"
#include "services/rom_ordered_lines.h"
#include "services/run_log_sink.h"
#include "services/usage_count.h"

namespace tolvin {
namespace {

// How long stopping waits for a stopped worker before it leaves it to end on its own. The
// archiver child is killed at once, so this is only reached by a worker stuck elsewhere.
constexpr std::chrono::milliseconds kWorkerStopWait(1500);

}  // namespace

WizardWorkers::WizardWorkers(QObject* window, WorkerChannel::Handler handler)
    : channel_(std::make_shared<WorkerChannel>(window, std::move(handler))) {}

WizardWorkers::~WizardWorkers() {
    Stop();
}

bool WizardWorkers::StartScan(const Workspace& workspace, const std::string& romPath) {
    // The scan takes its own copy of the ROM path: the window may replace its inputs while
    // the scan has not read them yet.
    return worker_.Start([workspace, romPath, channel = channel_](StopSignal& stop) {
        ChannelSink sink(channel);
        ScanRom(workspace, romPath, sink, &stop);
    });
}

bool WizardWorkers::StartJob(const Workspace& workspace, const JobInputs& inputs,
                             const AppSettings& settings, int pauseMs) {
    auto romStops = std::make_shared<RomStops>();
    const bool started = worker_.Start([workspace, inputs, settings, channel = channel_, pauseMs,
                                        romStops](StopSignal& stop) {
        // A window closed mid-job logs nothing more, yet the run log must still say how the
        // job ended: its stop line and summary are written from here. The window has stopped
        // writing by then, so the two never write at once.
        RunLogSink lateLog;
        RomOrderedEvents lateLines([&lateLog](const JobEvent& event) {
            if (const auto line = LineFor(event)) lateLog.Record(*line);
        });
        ChannelSink sink(channel, [&lateLines](const JobEvent& event) { lateLines.Take(event); });
        // The count is a courtesy: a window that closes does not wait for it.
        const UsageReporter reportUsage = [&settings, &stop] {
            SendUsageCount(settings, CurrentUserName(), [&stop] { return stop.StopRequested(); });
        };
        PreinstallJob(workspace, inputs, sink, reportUsage, &stop, pauseMs, romStops.get());
    });
    if (started) romStops_ = std::move(romStops);
    return started;
}

void WizardWorkers::StopRom(int rom) {
    if (romStops_) romStops_->Stop(rom);
}

void WizardWorkers::Stop() {
    if (channel_->IsClosed()) return;
    worker_.RequestStop();
    channel_->Close();
    worker_.StopAndWait(kWorkerStopWait);
}

}  // namespace tolvin
