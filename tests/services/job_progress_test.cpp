// How far a job has got, from its events: the share of the whole job in bytes, the ROMs being
// worked on with their own shares, the time taken and the estimate of the time left.

#include "services/job_progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using Clock = JobProgress::Clock;

// Index and Rom get the same number, so later events marked with that Rom refer to the ROM begun
// here.
JobEvent Started(int index, int count, std::string name = "rom.zip") {
    return JobEvent{.Kind = JobEventKind::RomStarted,
                    .Subject = std::move(name),
                    .Index = index,
                    .Count = count,
                    .Rom = index};
}
// Progress of the ROM begun last, as a job that does not mark its ROMs reports it.
JobEvent Percent(int percent) {
    return JobEvent{.Kind = JobEventKind::RomProgress, .Subject = "rom.zip", .Percent = percent};
}
// Marks the event with its ROM, which side-by-side work needs: without the mark the percentage
// goes to the ROM begun last.
JobEvent PercentOf(int rom, int percent) {
    JobEvent event = Percent(percent);
    event.Rom = rom;
    return event;
}
JobEvent Ended(int rom) {
    return JobEvent{.Kind = JobEventKind::RomEnded, .Subject = "rom.zip", .Rom = rom};
}
// An end with the CutShort flag: the ROM stops running but keeps the share it had reached, where a
// plain end counts it whole.
JobEvent CutShort(int rom) {
    JobEvent event = Ended(rom);
    event.CutShort = true;
    return event;
}
// Count is read from sizes before the vector is moved into RomBytes. Designated initializers run
// in the order written, so the move has to stay after the size() call.
JobEvent Planned(std::vector<std::uint64_t> sizes, int atOnce = 2) {
    return JobEvent{.Kind = JobEventKind::BatchPlanned,
                    .Count = static_cast<int>(sizes.size()),
                    .AtOnce = atOnce,
                    .RomBytes = std::move(sizes)};
}
JobEvent Of(JobEventKind kind) {
    return JobEvent{.Kind = kind};
}

// One run of events and the share expected after the last of them, in thousandths of the job.
struct ShareCase {
    const char* name;
    std::vector<JobEvent> events;
    int perMille;
};

TEST(JobProgressTest, ShareOfTheWholeJob) {
    // Without a plan each ROM weighs the same: two ROMs ended and the third at 40% of four give (2
    // + 0.4) / 4 = 600. With a plan the bytes weigh: 100 done and half of 300, out of 1000, give
    // 250; 300 done and a tenth of 600 give 360. The share never falls in a fallback pass, so 80%
    // of one ROM in two stays at 400 while the new pass reports 10% and 30%.
    const std::vector<ShareCase> cases = {
        {"nothing yet", {Of(JobEventKind::StagingReady)}, 0},
        {"first of four started", {Started(1, 4)}, 0},
        {"first of four at half", {Started(1, 4), Percent(50)}, 125},
        {"third of four at 40%",
         {Started(1, 4), Percent(100), Ended(1), Started(2, 4), Ended(2), Started(3, 4),
          Percent(40)},
         600},
        {"a fallback pass counts from 0 again; the bar stays",
         {Started(1, 2), Percent(80), Percent(10), Percent(30)},
         400},
        {"a ROM that ended counts whole, whatever became of it",
         {Started(1, 2), Percent(70), Ended(1), Started(2, 2)},
         500},
        // Side by side: bytes done of bytes to do, each running ROM with its own share.
        {"two of three at once, by size",
         {Planned({100, 300, 600}), Started(1, 3), Started(2, 3), PercentOf(2, 50),
          PercentOf(1, 100), Ended(1)},
         250},
        {"a later ROM ending first",
         {Planned({600, 300, 100}), Started(1, 3), Started(2, 3), PercentOf(1, 10), Ended(2)},
         360},
        {"progress after a ROM's end is not counted twice",
         {Planned({100, 100}), Started(1, 2), Ended(1), PercentOf(1, 40)},
         500},
        {"a ROM the job's stop cut short stays where it was",
         {Planned({100, 100}), Started(1, 2), PercentOf(1, 40), CutShort(1),
          Of(JobEventKind::JobStopped)},
         200},
        {"sizes unknown: each ROM counts alike",
         {Planned({0, 0}), Started(1, 2), Started(2, 2), PercentOf(2, 50)},
         250},
        {"a percentage out of range", {Started(1, 1), Percent(250)}, 1000},
        {"finished", {Started(1, 3), Of(JobEventKind::JobFinished)}, 1000},
        {"stopped: where it was",
         {Started(1, 2), Ended(1), Started(2, 2), Percent(20), Of(JobEventKind::JobStopped),
          Of(JobEventKind::JobDone)},
         600},
    };
    for (const ShareCase& c : cases) {
        JobProgress progress;
        const auto start = Clock::time_point{} + 1h;
        progress.Start(start);
        // Every event carries the same time, so the share can depend on the events alone.
        for (const JobEvent& event : c.events) progress.OnEvent(event, start);
        EXPECT_EQ(progress.PerMille(), c.perMille) << c.name;
        // The percentage is the per-mille value cut down, not rounded: 125 per mille must read as
        // 12.
        EXPECT_EQ(progress.Percent(), c.perMille / 10) << c.name;
    }
}

TEST(JobProgressTest, TellsWhichRomAndWhetherADisplayMustChange) {
    JobProgress progress;
    const auto start = Clock::time_point{} + 1h;
    progress.Start(start);
    // OnEvent returns whether anything a display shows has changed; a copied package moves neither
    // the share nor the list of ROMs.
    EXPECT_FALSE(progress.OnEvent(Of(JobEventKind::PackageCopied), start));
    EXPECT_TRUE(progress.OnEvent(Planned({1000, 2000, 4000}), start));
    // ROM 1 is never started here, so the running list has to go by the ROM's own number and not
    // by its place in the list.
    EXPECT_TRUE(progress.OnEvent(Started(2, 3, "second.zip"), start));
    EXPECT_TRUE(progress.OnEvent(Started(3, 3, "third.zip"), start));
    EXPECT_EQ(progress.RomCount(), 3);
    EXPECT_TRUE(progress.OnEvent(PercentOf(2, 5), start));
    EXPECT_FALSE(progress.OnEvent(PercentOf(2, 5), start));
    // A lower percentage is no change either: ROM 2 stays at 5, as the running list shows below.
    EXPECT_FALSE(progress.OnEvent(PercentOf(2, 3), start));
    EXPECT_TRUE(progress.OnEvent(PercentOf(3, 50), start));
    const auto running = progress.Running();
    ASSERT_EQ(running.size(), 2u);
    EXPECT_EQ(running[0].Index, 2);
    EXPECT_EQ(running[0].Name, "second.zip");
    EXPECT_EQ(running[0].Percent, 5);
    EXPECT_EQ(running[0].Bytes, 2000u);
    EXPECT_EQ(running[1].Index, 3);
    // 5% of 2000 bytes is 100 and 50% of 4000 is 2000; ROM 1, planned but not started, adds
    // nothing.
    EXPECT_EQ(progress.DoneBytes(), 100u + 2000u);
    EXPECT_EQ(progress.TotalBytes(), 7000u);
    EXPECT_TRUE(progress.OnEvent(Ended(2), start));
    // A second end of the same ROM changes nothing, and RomsEnded still counts it once.
    EXPECT_FALSE(progress.OnEvent(Ended(2), start));
    EXPECT_EQ(progress.RomsEnded(), 1);
    ASSERT_EQ(progress.Running().size(), 1u);
    EXPECT_EQ(progress.Running()[0].Index, 3);
    EXPECT_FALSE(progress.Ended());
    EXPECT_TRUE(progress.OnEvent(Of(JobEventKind::JobStopped), start));
    EXPECT_TRUE(progress.Ended());
    EXPECT_TRUE(progress.Stopped());
    // The stop has already ended the job, so the closing JobDone gives a display nothing new.
    EXPECT_FALSE(progress.OnEvent(Of(JobEventKind::JobDone), start));
}

TEST(JobProgressTest, TimeTakenAndTimeLeft) {
    JobProgress progress;
    const auto start = Clock::time_point{} + 1h;
    progress.Start(start);
    // The staging before the first ROM is not the pace of the ROMs.
    progress.OnEvent(Started(1, 2), start + 30s);
    // The time taken runs from Start and includes the 30 s of staging, while the estimate below
    // counts from the first ROM's start.
    EXPECT_EQ(progress.Elapsed(start + 30s), 30s);
    EXPECT_FALSE(progress.Remaining(start + 31s).has_value());  // nothing done yet
    progress.OnEvent(Percent(50), start + 31s);
    // A quarter is done, but after only 1 s of ROM work; an estimate from so short a stretch is
    // withheld.
    EXPECT_FALSE(progress.Remaining(start + 31s).has_value());  // too soon to tell
    // A quarter of the job in 10 s of ROM work: three quarters take 30 s more.
    progress.OnEvent(Percent(50), start + 40s);
    EXPECT_EQ(progress.Remaining(start + 40s), 30s);
    progress.OnEvent(Ended(1), start + 50s);
    progress.OnEvent(Started(2, 2), start + 50s);
    progress.OnEvent(Percent(50), start + 60s);
    // One and a half ROMs of two are done after 30 s of ROM work, so the last quarter takes 10 s
    // more.
    EXPECT_EQ(progress.Remaining(start + 60s), 10s);
    EXPECT_EQ(progress.Elapsed(start + 60s), 60s);
    // Once ended the clock stands still.
    progress.OnEvent(Of(JobEventKind::JobFinished), start + 70s);
    EXPECT_EQ(progress.Elapsed(start + 500s), 70s);
    // A finished job has an estimate of zero, not an empty one.
    EXPECT_EQ(progress.Remaining(start + 500s), 0s);
}

TEST(JobProgressTest, DurationsReadAsClockTimes) {
    // Hours appear from 3600 s on, and only then are the minutes padded to two digits: 3723 s is 1
    // h, 2 min and 3 s, so "1:02:03". A negative duration reads as zero.
    const std::vector<std::pair<std::chrono::seconds, std::string>> cases = {
        {0s, "0:00"},     {7s, "0:07"},       {59s, "0:59"},      {60s, "1:00"}, {754s, "12:34"},
        {3599s, "59:59"}, {3600s, "1:00:00"}, {3723s, "1:02:03"}, {-5s, "0:00"}};
    for (const auto& [duration, text] : cases) {
        EXPECT_EQ(FormatDuration(duration), text) << duration.count();
    }
}

TEST(JobProgressTest, SizesReadAsAPersonReadsThem) {
    // Units step by 1024, and from KiB up three digits are kept: 400 KiB is 0.39 MiB, so the
    // fourth case reads 5.39, while 40 GiB gets one decimal and 256 MiB none. Plain bytes are
    // written whole, even with four digits.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {5u * 1024 * 1024 + 400 * 1024, "5.39 MiB"},
        {256ull * 1024 * 1024, "256 MiB"},
        {3ull * 1024 * 1024 * 1024 / 2, "1.50 GiB"},
        {40ull * 1024 * 1024 * 1024, "40.0 GiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatBytes(bytes), text) << bytes;
}

}  // namespace
}  // namespace tolvin
