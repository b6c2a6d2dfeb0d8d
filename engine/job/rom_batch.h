#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/rom/job_events.h"

namespace tolvin {

class StopSignal;

// The most ROMs a job works on at once, whatever is asked: each holds an image and an
// archiver of its own, and a batch is rarely longer.
constexpr int kMaxParallelRoms = 64;

// How many ROMs of a batch of romCount go at once when asked for `requested` (0: one per
// core of this machine): never more than the batch holds, never fewer than one.
int RomsAtOnce(int requested, int romCount);

// Lets whoever drives a job stop one ROM of its batch while the others go on. Shared by the
// job's threads and its driver.
class RomStops {
public:
    // rom is 1-based, as RomStarted's Index. A ROM not begun yet is skipped when its turn
    // comes; one that has ended is left as it is.
    void Stop(int rom);

    // For the batch: rom begins with its own stop, which is stopped at once when it was asked
    // for before; and ends.
    void Begin(int rom, StopSignal& stop);
    void End(int rom);
    bool Asked(int rom) const;

private:
    mutable std::mutex mutex_;
    std::set<int> asked_;
    std::map<int, StopSignal*> running_;
};

// What became of the ROMs of a batch.
struct BatchResult {
    int Succeeded = 0;
    bool JobStopped = false;  // the job's stop came: not every ROM was done to its end
};

// Does one ROM's work: its 1-based number, where its events go (each marked as this ROM's,
// never two at once) and its own stop. True when its new package was written.
using RomWorker = std::function<bool(int rom, JobEventSink& sink, StopSignal& stop)>;

// Works through the ROMs named in romNames, in their order, up to atOnce at a time, each in a
// thread of its own with a stop of its own that jobStop also sets, romStops one ROM alone. Every
// ROM's events are framed by RomStarted and RomEnded; a ROM stopped on its own says so. With
// atOnce 1 everything runs in the calling thread, one ROM after the other. The job's stop lets
// no further ROM begin.
BatchResult RunRomBatch(const std::vector<std::string>& romNames, int atOnce,
                        JobEventSink& sink, StopSignal* jobStop, RomStops* romStops,
                        const RomWorker& work);

}  // namespace tolvin
