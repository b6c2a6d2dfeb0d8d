#include "gui/wizard/worker_channel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <thread>

namespace tolvin {

WorkerChannel::WorkerChannel(QObject* receiver, Handler handler)
    : receiver_(receiver), handler_(std::move(handler)) {}

bool WorkerChannel::Send(const JobEvent& event) {
    // The lock is held across the blocking hand-over, so Close() knows when no worker can
    // still be pointing at the receiver. The window never blocks on this lock (it only
    // tries it while serving posted calls), so the two threads cannot wait for each other.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (closed_.load()) {
        return false;
    }
    bool handled = false;
    QMetaObject::invokeMethod(
        receiver_,
        [this, &event, &handled] {
            if (!closed_.load()) {
                handler_(event);
                handled = true;
            }
        },
        Qt::BlockingQueuedConnection);
    return handled;
}

void WorkerChannel::Close() {
    closed_.store(true);
    for (;;) {
        // A worker blocked in Send waits for exactly these posted calls; serving them (they
        // see the closed flag and do nothing) lets it return and release the lock.
        QCoreApplication::sendPostedEvents(receiver_, QEvent::MetaCall);
        if (sendMutex_.try_lock()) {
            sendMutex_.unlock();
            return;
        }
        std::this_thread::yield();
    }
}

}  // namespace tolvin
