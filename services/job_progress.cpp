/*
 * Folds the events of one job into a list of per-ROM states and works out each progress figure
 * from that list when asked. Start clears everything, OnEvent then changes the state, and the
 * const methods walk roms_ afresh, so no total is cached that could go stale. Callers hand in the
 * time, which must come from the same clock throughout. No lock is taken here, so calls from
 * several threads need one outside. The two formatters at the end use nothing of the class.
 */
#include "services/job_progress.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tolvin {

namespace {

// Below this share of the ROM work done, or this time spent on it, an estimate is mostly noise.
constexpr int kEstimateAfterPerMille = 10;
constexpr std::chrono::seconds kEstimateAfterTime(2);

}  // namespace

// Assigning a fresh object puts each field back to its initialiser in the header, so a field added
// there needs one to be reset here.
void JobProgress::Start(Clock::time_point now) {
    *this = JobProgress{};
    started_ = now;
}

// The pointer leads into roms_ and holds only until that vector is assigned or resized. It is null
// before a ROM has started and for an index past the list, so callers test it.
JobProgress::Rom* JobProgress::RomOf(const JobEvent& event) {
    // Events of a job that does not mark its ROMs belong to the one begun last.
    const int index = event.Rom > 0 ? event.Rom : latestStarted_;
    if (index <= 0 || index > static_cast<int>(roms_.size())) return nullptr;
    return &roms_[static_cast<std::size_t>(index - 1)];
}

bool JobProgress::OnEvent(const JobEvent& event, Clock::time_point now) {
    switch (event.Kind) {
        case JobEventKind::BatchPlanned:
            // A negative count plans no ROMs. Sizes beyond the count are ignored, and ROMs without
            // a size keep 0 bytes.
            roms_.assign(static_cast<std::size_t>(std::max(event.Count, 0)), Rom{});
            for (std::size_t i = 0; i < roms_.size() && i < event.RomBytes.size(); ++i) {
                roms_[i].Bytes = event.RomBytes[i];
            }
            return true;
        case JobEventKind::RomStarted: {
            // Set once, by the first ROM: Remaining measures the pace from here.
            if (!firstRomStarted_) firstRomStarted_ = now;
            const int index = std::max(event.Index, 1);
            // The list grows when the event goes beyond the plan, or when there was none: index 3
            // with count 0 makes three entries. It does not shrink, so planned sizes stay.
            const auto count = static_cast<std::size_t>(std::max(event.Count, index));
            if (roms_.size() < count) roms_.resize(count);
            Rom& rom = roms_[static_cast<std::size_t>(index - 1)];
            rom.Name = event.Subject;
            rom.Percent = 0;
            rom.State = RomState::Running;
            latestStarted_ = index;
            return true;
        }
        case JobEventKind::RomProgress: {
            Rom* rom = RomOf(event);
            // A fallback pass starts the archiver's count again; the bar does not go back.
            const int percent = std::clamp(event.Percent, 0, 100);
            // An unchanged share returns false and spares the display a redraw. Progress arriving
            // after a ROM ended is dropped too.
            if (rom == nullptr || rom->State != RomState::Running || percent <= rom->Percent) {
                return false;
            }
            rom->Percent = percent;
            return true;
        }
        case JobEventKind::RomEnded: {
            Rom* rom = RomOf(event);
            if (rom == nullptr || rom->State == RomState::Ended) return false;
            // Done with, whatever became of it: nothing of it is left to do. One the job's stop
            // cut short stays where it was, as the bar does.
            rom->State = RomState::Ended;
            if (!event.CutShort) rom->Percent = 100;
            return true;
        }
        case JobEventKind::JobFinished:
        case JobEventKind::JobStopped:
        case JobEventKind::JobDone:
            // The first closing event wins; a later one changes neither the end time nor stopped_.
            if (ended_) return false;
            ended_ = true;
            endedAt_ = now;
            stopped_ = event.Kind == JobEventKind::JobStopped;
            // JobFinished settles the ROMs still open. After JobStopped or JobDone they keep their
            // state and share.
            if (!stopped_ && event.Kind != JobEventKind::JobDone) {
                for (Rom& rom : roms_) {
                    rom.State = RomState::Ended;
                    rom.Percent = 100;
                }
            }
            return true;
        default:
            return false;
    }
}

std::uint64_t JobProgress::TotalBytes() const {
    std::uint64_t total = 0;
    for (const Rom& rom : roms_) total += rom.Bytes;
    return total;
}

std::uint64_t JobProgress::DoneBytes() const {
    std::uint64_t done = 0;
    for (const Rom& rom : roms_) {
        if (rom.State != RomState::Waiting) {
            // Dividing before multiplying keeps a huge size from overflowing, and the second term
            // recovers the remainder: 250 bytes at 50% give 2 * 50 + 50 * 50 / 100 = 125.
            done += rom.Bytes / 100 * static_cast<std::uint64_t>(rom.Percent) +
                    rom.Bytes % 100 * static_cast<std::uint64_t>(rom.Percent) / 100;
        }
    }
    return done;
}

int JobProgress::RomsEnded() const {
    return static_cast<int>(std::count_if(roms_.begin(), roms_.end(), [](const Rom& rom) {
        return rom.State == RomState::Ended;
    }));
}

std::vector<JobProgress::RunningRom> JobProgress::Running() const {
    std::vector<RunningRom> running;
    for (std::size_t i = 0; i < roms_.size(); ++i) {
        const Rom& rom = roms_[i];
        if (rom.State != RomState::Running) continue;
        running.push_back({static_cast<int>(i) + 1, rom.Name, rom.Percent, rom.Bytes});
    }
    return running;
}

// Weighs each ROM by its size: 300 bytes done and 100 bytes at 50% make 350 of 400, so 875. A job
// that ended without being stopped is 1000 whatever its ROMs say.
int JobProgress::PerMille() const {
    if (ended_ && !stopped_) return 1000;
    // ROMs of unknown size (none of the batch has one) count alike.
    const bool bySize = TotalBytes() > 0;
    long double whole = 0;
    long double done = 0;
    for (const Rom& rom : roms_) {
        const auto weight = static_cast<long double>(bySize ? rom.Bytes : 1);
        whole += weight;
        if (rom.State != RomState::Waiting) done += weight * rom.Percent / 100;
    }
    // An empty list has no weight, and dividing by it must be avoided.
    if (whole <= 0) return 0;
    return std::clamp(static_cast<int>(done * 1000 / whole), 0, 1000);
}

std::chrono::seconds JobProgress::Elapsed(Clock::time_point now) const {
    // Once the job has ended the time stands still, whatever now is.
    const Clock::time_point until = endedAt_ ? *endedAt_ : now;
    return std::chrono::duration_cast<std::chrono::seconds>(
        std::max(until - started_, Clock::duration::zero()));
}

std::optional<std::chrono::seconds> JobProgress::Remaining(Clock::time_point now) const {
    if (ended_) return std::chrono::seconds(0);
    if (!firstRomStarted_) return std::nullopt;
    const int done = PerMille();
    const Clock::duration spent = now - *firstRomStarted_;
    // The lower bound on done also keeps the division below from a zero.
    if (done < kEstimateAfterPerMille || spent < kEstimateAfterTime) return std::nullopt;
    // The ROMs go at the pace of the ones so far; the staging before them is not counted.
    const auto left = spent * (1000 - done) / done;
    // duration_cast cuts off fractions, so the added half second rounds to the nearest second.
    return std::chrono::duration_cast<std::chrono::seconds>(left + std::chrono::milliseconds(500));
}

// Minutes are padded only behind hours: 3723 seconds give "1:02:03", 7 give "0:07". Negative
// durations show as "0:00".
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

std::string FormatBytes(std::uint64_t bytes) {
    constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Stops at the last unit, so larger sizes stay in TiB. 1310720 bytes are 1280 KiB, then "1.25
    // MiB".
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s",
                  value, kUnits[unit]);
    return text;
}

}  // namespace tolvin
