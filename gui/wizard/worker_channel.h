#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/rom/job_events.h"

namespace tolvin {

// The one way workers reach the window. Each event is handed to the window's thread and
// the worker waits until it has been handled there, so a worker's messages arrive one at a
// time and in order. Once the window closes the channel, later messages are dropped and a
// message already on its way is not handled: nothing reaches a window that is going away.
class WorkerChannel {
public:
    using Handler = std::function<void(const JobEvent& event)>;

    // handler runs on receiver's thread; receiver must outlive Close().
    WorkerChannel(QObject* receiver, Handler handler);

    // Worker side: blocks until the window has handled the message, or returns at once when
    // the channel is closed. False when the window did not handle it: the channel was closed
    // before or while it was on its way.
    bool Send(const JobEvent& event);

    // Window side, on the receiver's thread and never from inside a handler (it waits for the
    // send that called the handler). Returns once no worker is inside Send, handling (and
    // dropping) the messages already posted so a waiting worker is released.
    void Close();
    bool IsClosed() const { return closed_.load(); }

private:
    QObject* receiver_;
    Handler handler_;
    std::atomic<bool> closed_{false};
    std::mutex sendMutex_;  // held by a worker for the whole of one send
};

// The engine's view of a channel. unheard, when set, gets each event the window did not
// handle because it had closed; it runs on the worker's thread.
class ChannelSink final : public JobEventSink {
public:
    using Unheard = std::function<void(const JobEvent& event)>;

    explicit ChannelSink(std::shared_ptr<WorkerChannel> channel, Unheard unheard = {})
        : channel_(std::move(channel)), unheard_(std::move(unheard)) {}
    void Report(const JobEvent& event) override {
        if (!channel_->Send(event) && unheard_) unheard_(event);
    }

private:
    std::shared_ptr<WorkerChannel> channel_;
    Unheard unheard_;
};

}  // namespace tolvin
