/*
 * Decouples a producer from a slower sink by passing fixed-size chunks through a short queue to a
 * worker thread. Write fills a chunk without locking, HandOver queues it, and Drain takes chunks
 * in order and writes them to the target. One mutex guards the queue and the three flags, and one
 * condition variable serves every wait. Finish must come after the last Write; destroying the sink
 * without it drops what is still queued.
 */
#include "engine/image/sink_thread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tolvin::block {

namespace {

constexpr std::size_t kChunksWaiting = 2;

class ThreadedSink final : public ByteSink {
public:
    ThreadedSink(std::unique_ptr<ByteSink> target, std::size_t chunkBytes)
        : target_(std::move(target)), chunkBytes_(chunkBytes), worker_([this] { Drain(); }) {
        filling_.reserve(chunkBytes_);
    }
    ~ThreadedSink() override {
        // A sink left unfinished (a stop, a failure) ends its thread without writing the rest.
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
            waiting_.clear();
        }
        changed_.notify_all();
        worker_.join();
    }

    bool Write(const char* data, std::size_t size) override {
        while (size > 0) {
            // There is room for at least one byte unless an earlier HandOver failed and left the
            // chunk full; then nothing is taken and HandOver fails again.
            const std::size_t take = std::min(size, chunkBytes_ - filling_.size());
            filling_.append(data, take);
            data += take;
            size -= take;
            if (filling_.size() == chunkBytes_ && !HandOver()) return false;
        }
        // Success means only that the bytes were accepted: a failure of the target may show in a
        // later Write or in Finish.
        return !Failed();
    }

    bool Finish() override {
        if (!filling_.empty() && !HandOver()) return false;
        {
            std::unique_lock lock(mutex_);
            closed_ = true;
            changed_.notify_all();
            // Once drained_ is set the worker no longer touches the target, so its Finish can run
            // on the caller's thread.
            changed_.wait(lock, [this] { return drained_; });
            if (failed_) return false;
        }
        return target_->Finish();
    }

private:
    bool Failed() {
        const std::lock_guard lock(mutex_);
        return failed_;
    }

    // Queues the chunk being filled, waiting while the thread is behind.
    bool HandOver() {
        std::unique_lock lock(mutex_);
        // failed_ is part of the condition so that a caller waiting for room wakes when the target
        // fails.
        changed_.wait(lock, [this] { return waiting_.size() < kChunksWaiting || failed_; });
        if (failed_) return false;
        waiting_.push_back(std::move(filling_));
        filling_ = std::string();
        filling_.reserve(chunkBytes_);
        changed_.notify_all();
        return true;
    }

    void Drain() {
        for (;;) {
            std::string chunk;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !waiting_.empty() || closed_; });
                // Closing alone does not end the loop: chunks queued before Finish are still
                // written, and the thread leaves only when none remain.
                if (waiting_.empty()) {
                    drained_ = true;
                    changed_.notify_all();
                    return;
                }
                chunk = std::move(waiting_.front());
                waiting_.pop_front();
                changed_.notify_all();
            }
            // The target is written without the lock held, so the caller can queue more meanwhile.
            if (!target_->Write(chunk.data(), chunk.size())) {
                const std::lock_guard lock(mutex_);
                failed_ = true;
                // The thread stays after a failure, waiting for closed_, which lets Finish and the
                // destructor end it in the usual way.
                waiting_.clear();
                changed_.notify_all();
            }
        }
    }

    std::unique_ptr<ByteSink> target_;
    const std::size_t chunkBytes_;
    std::string filling_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> waiting_;
    bool closed_ = false;
    bool drained_ = false;
    bool failed_ = false;
    std::thread worker_;  // last: it starts once everything it reads is made
};

}  // namespace

std::unique_ptr<ByteSink> OnItsOwnThread(std::unique_ptr<ByteSink> target, std::size_t chunkBytes) {
    // A chunk size of 0 would take no bytes per round and Write would never end, so it is raised
    // to 1.
    return std::make_unique<ThreadedSink>(std::move(target), std::max<std::size_t>(chunkBytes, 1));
}

}  // namespace tolvin::block
