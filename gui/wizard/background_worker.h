#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/os/stop_signal.h"

namespace tolvin {

// One worker thread of the window. The work gets everything it reads by value, so the
// thread may outlive the window safely; the window can still stop it (the running archiver
// is killed at once) and wait for it, within a bound, when it closes.
class BackgroundWorker {
public:
    using Work = std::function<void(StopSignal& stop)>;

    BackgroundWorker() = default;
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // Starts work on a new thread and returns true; returns false, and starts nothing, while
    // a previous work still runs. It never waits for a running work (which may itself be
    // waiting for the caller's thread): only the thread of a work that has returned is
    // joined.
    [[nodiscard]] bool Start(Work work);
    bool Running() const;
    void RequestStop();
    // Waits up to limit for the work to end. True when it ended (the thread is joined);
    // false when it still runs (the thread is left to end on its own).
    bool StopAndWait(std::chrono::milliseconds limit);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        bool finished = false;
        StopSignal stop;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace tolvin
