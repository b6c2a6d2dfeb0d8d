#include "engine/os/stop_signal.h"

#include <signal.h>

namespace tolvin {

void StopSignal::RequestStop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    if (child_ > 0) {
        // The archiver's own group: it may have started helpers of its own.
        ::kill(-child_, SIGKILL);
        ::kill(child_, SIGKILL);
    }
}

bool StopSignal::AttachChild(pid_t pid) {
    std::lock_guard lock(mutex_);
    child_ = pid;
    return !stopRequested_;
}

void StopSignal::DetachChild() {
    std::lock_guard lock(mutex_);
    child_ = 0;
}

}  // namespace tolvin
