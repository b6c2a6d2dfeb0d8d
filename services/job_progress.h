#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/rom/job_events.h"

namespace tolvin {

// How far a pre-install job has got, from its events alone: the bytes of ROM packages done of
// all the batch holds (a running ROM counts with its own share of its size), each running ROM
// with its share, the time taken and an estimate of the time left. The window's progress bar
// and the command line's progress line both read it.
class JobProgress {
public:
    using Clock = std::chrono::steady_clock;

    // A ROM being worked on.
    struct RunningRom {
        int Index = 0;  // 1-based, as in the batch
        std::string Name;
        int Percent = 0;  // its own share done, 0 to 100
        std::uint64_t Bytes = 0;
    };

    // The job starts now: nothing done, no ROM yet.
    void Start(Clock::time_point now);
    // Takes any event of the job; true when what a progress display shows has changed.
    bool OnEvent(const JobEvent& event, Clock::time_point now);

    // The whole job, 0 to 1000: bytes done of all. ROMs of unknown size count alike.
    int PerMille() const;
    int Percent() const { return PerMille() / 10; }
    std::uint64_t DoneBytes() const;
    std::uint64_t TotalBytes() const;
    int RomCount() const { return static_cast<int>(roms_.size()); }
    int RomsEnded() const;
    // The ROMs being worked on now, in the batch's order.
    std::vector<RunningRom> Running() const;
    bool Ended() const { return ended_; }
    bool Stopped() const { return stopped_; }

    std::chrono::seconds Elapsed(Clock::time_point now) const;
    // Unset while too little is done to tell.
    std::optional<std::chrono::seconds> Remaining(Clock::time_point now) const;

private:
    enum class RomState { Waiting, Running, Ended };
    struct Rom {
        std::string Name;
        std::uint64_t Bytes = 0;
        int Percent = 0;
        RomState State = RomState::Waiting;
    };
    Rom* RomOf(const JobEvent& event);

    Clock::time_point started_{};
    std::optional<Clock::time_point> firstRomStarted_;
    std::optional<Clock::time_point> endedAt_;
    std::vector<Rom> roms_;
    int latestStarted_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
};

// "0:07", "12:34", "1:02:03".
std::string FormatDuration(std::chrono::seconds duration);

// "512 B", "3.4 MiB", "1.25 GiB": a size as a person reads it, for the progress displays.
std::string FormatBytes(std::uint64_t bytes);

}  // namespace tolvin
