#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <vector>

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

    // A stop of this signal stops follower as well until it is removed; one added after the
    // stop is stopped at once. A follower never stops what it follows.
    void AddFollower(StopSignal& follower);
    void RemoveFollower(StopSignal& follower);

private:
    std::atomic<bool> stopRequested_{false};
    std::mutex mutex_;
    pid_t child_ = 0;
    std::vector<StopSignal*> followers_;
};

// The stop of one part of a larger piece of work (a ROM of a batch): it can be stopped alone,
// and a stop of the whole stops it too. Whole may be null.
class LinkedStop {
public:
    explicit LinkedStop(StopSignal* whole);
    ~LinkedStop();
    LinkedStop(const LinkedStop&) = delete;
    LinkedStop& operator=(const LinkedStop&) = delete;

    StopSignal& Signal() { return own_; }
    // Whether the stop came from the whole rather than from this part alone.
    bool WholeStopped() const { return whole_ != nullptr && whole_->StopRequested(); }

private:
    StopSignal* whole_;
    StopSignal own_;
};

}  // namespace tolvin
