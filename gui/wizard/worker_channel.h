#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/messages.h"

namespace tolvin {

// The one way workers reach the window. Each message is handed to the window's thread and
// the worker waits until it has been handled there, so a worker's messages arrive one at a
// time and in order. Once the window closes the channel, later messages are dropped and a
// message already on its way is not handled: nothing reaches a window that is going away.
class WorkerChannel {
public:
    using Handler = std::function<void(WorkerMessage message, const QString& text)>;

    // handler runs on receiver's thread; receiver must outlive Close().
    WorkerChannel(QObject* receiver, Handler handler);

    // Worker side: blocks until the window has handled the message, or returns at once when
    // the channel is closed.
    void Send(WorkerMessage message, const QString& text);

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

// The engine's view of a channel: converts the engine's UTF-8 texts for the window.
class ChannelSink final : public MessageSink {
public:
    explicit ChannelSink(std::shared_ptr<WorkerChannel> channel) : channel_(std::move(channel)) {}
    void Send(WorkerMessage message, const std::string& text) override;

private:
    std::shared_ptr<WorkerChannel> channel_;
};

}  // namespace tolvin
