#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "engine/job/rom_batch.h"
#include "engine/os/workspace.h"
#include "engine/rom/job_inputs.h"
#include "gui/wizard/background_worker.h"
#include "gui/wizard/worker_channel.h"
#include "services/app_settings.h"

namespace tolvin {

// The window's one worker at a time: step 2's ROM scan or step 3's pre-install job. Each gets
// copies of what it reads, and reports its events through one channel to the handler on the
// window's thread, one at a time and in order. Stopping (when the window closes) kills the
// worker's archiver, keeps whatever it still reports from the window (a job's lines still go
// to the run log) and waits for it only briefly.
class WizardWorkers {
public:
    // handler runs on window's thread; window must outlive Stop().
    WizardWorkers(QObject* window, WorkerChannel::Handler handler);
    ~WizardWorkers();
    WizardWorkers(const WizardWorkers&) = delete;
    WizardWorkers& operator=(const WizardWorkers&) = delete;

    // One at a time: while a worker runs, neither starts and both return false.
    [[nodiscard]] bool StartScan(const Workspace& workspace, const std::string& romPath);
    [[nodiscard]] bool StartJob(const Workspace& workspace, const JobInputs& inputs,
                                const AppSettings& settings, int pauseMs);
    bool Running() const { return worker_.Running(); }
    // Stops the worker's work but keeps its channel open, so its last events (a job's stop
    // line, summary and end) still reach the window.
    void RequestStop() { worker_.RequestStop(); }
    // Stops one ROM (1-based, as in the batch) of the running job while the others go on.
    void StopRom(int rom);
    // On the window's thread, never from inside the handler. Idempotent.
    void Stop();

private:
    std::shared_ptr<WorkerChannel> channel_;
    // The running job's; shared with it, so a stop asked as the job ends reaches nothing freed.
    std::shared_ptr<RomStops> romStops_;
    BackgroundWorker worker_;
};

}  // namespace tolvin
