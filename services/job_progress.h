#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "engine/rom/job_events.h"

namespace tolvin {

// How far a pre-install job has got, from its events alone: which ROM of how many is being
// worked on, the archiver's percentage within it, the time taken and an estimate of the time
// left. The window's progress bar and the command line's progress line both read it.
class JobProgress {
public:
    using Clock = std::chrono::steady_clock;

    // The job starts now: nothing done, no ROM yet.
    void Start(Clock::time_point now);
    // Takes any event of the job; true when what a progress display shows has changed.
    bool OnEvent(const JobEvent& event, Clock::time_point now);

    // The whole job, 0 to 1000: ROMs done of all, plus the share of the one being worked on.
    int PerMille() const;
    int Percent() const { return PerMille() / 10; }
    // The ROM being worked on: 1-based, 0 before the first.
    int RomIndex() const { return romIndex_; }
    int RomCount() const { return romCount_; }
    const std::string& RomName() const { return romName_; }
    // The archiver's own percentage for the ROM being worked on.
    int RomPercent() const { return romPercent_; }
    bool Ended() const { return ended_; }
    bool Stopped() const { return stopped_; }

    std::chrono::seconds Elapsed(Clock::time_point now) const;
    // Unset while too little is done to tell.
    std::optional<std::chrono::seconds> Remaining(Clock::time_point now) const;

private:
    Clock::time_point started_{};
    std::optional<Clock::time_point> firstRomStarted_;
    std::optional<Clock::time_point> endedAt_;
    int romIndex_ = 0;
    int romCount_ = 0;
    std::string romName_;
    int romPercent_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
};

// "0:07", "12:34", "1:02:03".
std::string FormatDuration(std::chrono::seconds duration);

}  // namespace tolvin
