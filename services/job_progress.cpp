#include "services/job_progress.h"

#include <algorithm>
#include <cstdio>

namespace tolvin {

namespace {

// Below this share of the ROM work done, or this time spent on it, an estimate is mostly noise.
constexpr int kEstimateAfterPerMille = 10;
constexpr std::chrono::seconds kEstimateAfterTime(2);

}  // namespace

void JobProgress::Start(Clock::time_point now) {
    *this = JobProgress{};
    started_ = now;
}

bool JobProgress::OnEvent(const JobEvent& event, Clock::time_point now) {
    switch (event.Kind) {
        case JobEventKind::RomStarted:
            if (!firstRomStarted_) firstRomStarted_ = now;
            romIndex_ = std::max(event.Index, 0);
            romCount_ = std::max({event.Count, romIndex_, 0});
            romName_ = event.Subject;
            romPercent_ = 0;
            return true;
        case JobEventKind::RomProgress: {
            // A fallback pass starts the archiver's count again; the bar does not go back.
            const int percent = std::clamp(event.Percent, 0, 100);
            if (percent <= romPercent_) return false;
            romPercent_ = percent;
            return true;
        }
        case JobEventKind::JobFinished:
        case JobEventKind::JobStopped:
        case JobEventKind::JobDone:
            if (ended_) return false;
            ended_ = true;
            endedAt_ = now;
            stopped_ = event.Kind == JobEventKind::JobStopped;
            if (!stopped_ && event.Kind != JobEventKind::JobDone) {
                romIndex_ = romCount_;
                romPercent_ = 100;
            }
            return true;
        default:
            return false;
    }
}

int JobProgress::PerMille() const {
    if (ended_ && !stopped_) return 1000;
    if (romCount_ <= 0 || romIndex_ <= 0) return 0;
    const long done = static_cast<long>(romIndex_ - 1) * 1000 + romPercent_ * 10L;
    return static_cast<int>(std::clamp(done / romCount_, 0L, 1000L));
}

std::chrono::seconds JobProgress::Elapsed(Clock::time_point now) const {
    const Clock::time_point until = endedAt_ ? *endedAt_ : now;
    return std::chrono::duration_cast<std::chrono::seconds>(
        std::max(until - started_, Clock::duration::zero()));
}

std::optional<std::chrono::seconds> JobProgress::Remaining(Clock::time_point now) const {
    if (ended_) return std::chrono::seconds(0);
    if (!firstRomStarted_) return std::nullopt;
    const int done = PerMille();
    const Clock::duration spent = now - *firstRomStarted_;
    if (done < kEstimateAfterPerMille || spent < kEstimateAfterTime) return std::nullopt;
    // The ROMs go at the pace of the ones so far; the staging before them is not counted.
    const auto left = spent * (1000 - done) / done;
    return std::chrono::duration_cast<std::chrono::seconds>(left + std::chrono::milliseconds(500));
}

std::string FormatDuration(std::chrono::seconds duration) {
    const long total = std::max(0L, static_cast<long>(duration.count()));
    const long hours = total / 3600;
    const long minutes = total / 60 % 60;
    const long seconds = total % 60;
    char text[32];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", hours, minutes, seconds);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", minutes, seconds);
    }
    return text;
}

}  // namespace tolvin
