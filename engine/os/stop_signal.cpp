/*
 * Passes a stop to the attached child's process group and down to linked signals, all under each
 * signal's mutex_.
 */
#include "engine/os/stop_signal.h"

#include <signal.h>

#include <algorithm>

namespace tolvin {

void StopSignal::RequestStop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    // Killing under mutex_ makes DetachChild wait, and the runner reaps only after detaching, so
    // the pid still belongs to this child.
    if (child_ > 0) {
        // The archiver's own group: it may have started helpers of its own.
        ::kill(-child_, SIGKILL);
        ::kill(child_, SIGKILL);
    }
    for (StopSignal* follower : followers_) follower->RequestStop();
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

void StopSignal::AddFollower(StopSignal& follower) {
    std::lock_guard lock(mutex_);
    followers_.push_back(&follower);
    if (stopRequested_) follower.RequestStop();
}

void StopSignal::RemoveFollower(StopSignal& follower) {
    std::lock_guard lock(mutex_);
    followers_.erase(std::remove(followers_.begin(), followers_.end(), &follower),
                     followers_.end());
}

LinkedStop::LinkedStop(StopSignal* whole) : whole_(whole) {
    if (whole_) whole_->AddFollower(own_);
}

LinkedStop::~LinkedStop() {
    // Waits for a RequestStop in progress on whole_, so own_ is not destroyed while being stopped.
    if (whole_) whole_->RemoveFollower(own_);
}

}  // namespace tolvin
