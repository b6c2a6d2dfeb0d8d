#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace tolvin {

// Blocking work (an HTTP exchange) on a thread of its own, reporting back to a receiver on the
// receiver's thread. The work holds copies of everything it reads and every blocking call in it
// has a bound, so its thread is never waited for: once the receiver abandons the task (or is
// destroyed with it), the thread is left to finish alone and nothing it reports any more reaches
// the receiver, not even a report that was already on its way.
class DetachedTask {
public:
    // The work's way back to the receiver.
    class Reporter {
    public:
        // Runs call on the receiver's thread, after every call reported before it; dropped once
        // the task was abandoned. Callable from any thread.
        void Report(std::function<void()> call) const;

    private:
        friend class DetachedTask;
        struct Link;
        explicit Reporter(std::shared_ptr<Link> link) : link_(std::move(link)) {}
        std::shared_ptr<Link> link_;
    };
    using Work = std::function<void(const Reporter& reporter)>;

    // receiver must outlive the task or abandon it first; its thread is the one reports run on.
    explicit DetachedTask(QObject* receiver);
    ~DetachedTask();
    DetachedTask(const DetachedTask&) = delete;
    DetachedTask& operator=(const DetachedTask&) = delete;

    // Starts work on a new thread and returns at once. A task runs one work only.
    void Start(Work work);
    bool Started() const { return started_; }
    // On the receiver's thread: from now on no report reaches the receiver.
    void Abandon();

private:
    std::shared_ptr<Reporter::Link> link_;
    bool started_ = false;
};

}  // namespace tolvin
