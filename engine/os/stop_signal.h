#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>

namespace tolvin {

// Lets one thread stop another's work: the archiver child that is running is killed at once
// and no new one starts. Shared by the worker and whoever may close it down.
class StopSignal {
public:
    void RequestStop();
    bool StopRequested() const { return stopRequested_.load(); }

    // Called by the process runner around each child's life. Attach returns false when a
    // stop was already requested; the runner then kills the child itself.
    bool AttachChild(pid_t pid);
    void DetachChild();

private:
    std::atomic<bool> stopRequested_{false};
    std::mutex mutex_;
    pid_t child_ = 0;
};

}  // namespace tolvin
