#include "gui/update/detached_task.h"

#include <QMetaObject>
#include <cassert>
#include <thread>

namespace tolvin {

struct DetachedTask::Reporter::Link {
    std::mutex mutex;
    QObject* receiver = nullptr;  // null once the task was abandoned

    bool Open() {
        std::lock_guard<std::mutex> lock(mutex);
        return receiver != nullptr;
    }
};

void DetachedTask::Reporter::Report(std::function<void()> call) const {
    // Held while posting, so Abandon() cannot complete (and the receiver cannot go away)
    // between the check and the post. Posting never blocks, so neither side waits for long.
    std::lock_guard<std::mutex> lock(link_->mutex);
    if (link_->receiver == nullptr) return;
    QMetaObject::invokeMethod(
        link_->receiver,
        [link = link_, call = std::move(call)] {
            // Posted before the task was abandoned, run after: the receiver has moved on.
            if (link->Open()) call();
        },
        Qt::QueuedConnection);
}

DetachedTask::DetachedTask(QObject* receiver) : link_(std::make_shared<Reporter::Link>()) {
    link_->receiver = receiver;
}

DetachedTask::~DetachedTask() {
    Abandon();
}

void DetachedTask::Start(Work work) {
    assert(!started_);
    started_ = true;
    std::thread([reporter = Reporter(link_), work = std::move(work)] { work(reporter); }).detach();
}

void DetachedTask::Abandon() {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->receiver = nullptr;
}

}  // namespace tolvin
