#include "gui/wizard/background_worker.h"

namespace tolvin {

BackgroundWorker::~BackgroundWorker() {
    StopAndWait(std::chrono::milliseconds(1500));
}

bool BackgroundWorker::Start(Work work) {
    if (Running()) {
        return false;
    }
    // The work has returned (Running() is false), so its thread has only its own exit left.
    if (thread_.joinable()) {
        thread_.join();
    }
    auto state = std::make_shared<State>();
    state_ = state;
    thread_ = std::thread([state, work = std::move(work)] {
        work(state->stop);
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->finished = true;
        }
        state->ended.notify_all();
    });
    return true;
}

bool BackgroundWorker::Running() const {
    if (!state_) {
        return false;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->finished;
}

void BackgroundWorker::RequestStop() {
    if (state_) {
        state_->stop.RequestStop();
    }
}

bool BackgroundWorker::StopAndWait(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) {
        return true;
    }
    state_->stop.RequestStop();
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        finished = state_->ended.wait_for(lock, limit, [this] { return state_->finished; });
    }
    if (finished) {
        thread_.join();
    } else {
        // It holds its own copies of everything and the shared state, so it may go on.
        thread_.detach();
    }
    return finished;
}

}  // namespace tolvin
