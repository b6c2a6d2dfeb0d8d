/*
 * Works through a batch of ROMs on threads that draw their next ROM from one shared counter. Each
 * ROM's events are first stamped with its number, then pass a lock shared by the whole batch. A
 * ROM's stop signal lives only while that ROM runs, and is registered for that time so that
 * another thread can stop it alone.
 */
#include "engine/job/rom_batch.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine/os/stop_signal.h"

namespace tolvin {

namespace {

// Lets the ROMs' threads report to one sink that expects one caller at a time, in the order
// the events happened.
class LockedSink final : public JobEventSink {
public:
    explicit LockedSink(JobEventSink& next) : next_(next) {}
    void Report(const JobEvent& event) override {
        // Held while the next sink runs: a slow sink holds up every reporting ROM, and one that
        // reports back in here would lock the mutex twice.
        const std::lock_guard lock(mutex_);
        next_.Report(event);
    }

private:
    std::mutex mutex_;
    JobEventSink& next_;
};

// Marks every event of one ROM as its own.
class RomSink final : public JobEventSink {
public:
    RomSink(JobEventSink& next, int rom) : next_(next), rom_(rom) {}
    void Report(const JobEvent& event) override {
        if (event.Rom == rom_) {
            next_.Report(event);
            return;
        }
        JobEvent marked = event;
        marked.Rom = rom_;
        next_.Report(marked);
    }

private:
    JobEventSink& next_;
    int rom_;
};

bool Requested(const StopSignal* stop) {
    return stop != nullptr && stop->StopRequested();
}

}  // namespace

int RomsAtOnce(int requested, int romCount) {
    int atOnce = requested;
    // The core count may be unknown and come back as 0, which the clamp raises to 1. Asked 0 on 8
    // cores with 3 ROMs gives 3; asked 100 with 80 ROMs gives 64.
    if (atOnce <= 0) atOnce = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(std::min(atOnce, romCount), 1, kMaxParallelRoms);
}

void RomStops::Stop(int rom) {
    const std::lock_guard lock(mutex_);
    // Remembered even when the ROM is not running. Begin looks here under the same lock, so a
    // request cannot fall between the two.
    asked_.insert(rom);
    if (const auto running = running_.find(rom); running != running_.end()) {
        running->second->RequestStop();
    }
}

void RomStops::Begin(int rom, StopSignal& stop) {
    const std::lock_guard lock(mutex_);
    // Only the address is kept, so End must be called before the signal is destroyed.
    running_[rom] = &stop;
    if (asked_.count(rom) != 0) stop.RequestStop();
}

void RomStops::End(int rom) {
    const std::lock_guard lock(mutex_);
    running_.erase(rom);
}

bool RomStops::Asked(int rom) const {
    const std::lock_guard lock(mutex_);
    return asked_.count(rom) != 0;
}

BatchResult RunRomBatch(const std::vector<std::string>& romNames, int atOnce, JobEventSink& sink,
                        StopSignal* jobStop, RomStops* romStops, const RomWorker& work) {
    const int count = static_cast<int>(romNames.size());
    LockedSink locked(sink);
    std::atomic<int> next{0};
    std::atomic<int> succeeded{0};
    std::atomic<bool> cutShort{false};

    const auto runOne = [&](int rom) {
        const std::string& name = romNames[static_cast<std::size_t>(rom - 1)];
        RomSink romSink(locked, rom);
        LinkedStop stop(jobStop);
        romSink.Report({.Kind = JobEventKind::RomStarted,
                        .Subject = name,
                        .Index = rom,
                        .Count = count});
        if (romStops) romStops->Begin(rom, stop.Signal());
        // A ROM stopped before its turn skips the work but still reports its start and end.
        const bool written = !stop.Signal().StopRequested() && work(rom, romSink, stop.Signal());
        if (romStops) romStops->End(rom);
        // A ROM that was written counts as succeeded even if a stop came late.
        const bool endedByJob = !written && stop.WholeStopped();
        if (written) {
            ++succeeded;
        } else if (endedByJob) {
            cutShort = true;
        } else if (stop.Signal().StopRequested()) {
            romSink.Report({JobEventKind::RomStopped, name});
        }
        romSink.Report({.Kind = JobEventKind::RomEnded, .Subject = name, .CutShort = endedByJob});
    };
    const auto takeTurns = [&] {
        for (;;) {
            if (Requested(jobStop)) {
                // This ROM and those after it are left undone.
                if (next.load() < count) cutShort = true;
                return;
            }
            // Each thread gets a different index; with 3 ROMs and 2 threads, 3 and 4 are drawn
            // last and end the threads.
            const int index = next++;
            if (index >= count) return;
            runOne(index + 1);
        }
    };

    // An empty batch still needs an upper bound of 1, as clamp requires low not above high.
    const int threads = std::clamp(atOnce, 1, std::max(count, 1));
    if (threads == 1) {
        takeTurns();
    } else {
        // Leaving this block joins the threads, so the totals read below are final.
        std::vector<std::jthread> workers;
        workers.reserve(static_cast<std::size_t>(threads));
        for (int i = 0; i < threads; ++i) workers.emplace_back(takeTurns);
    }
    return {.Succeeded = succeeded.load(), .JobStopped = cutShort.load()};
}

}  // namespace tolvin
