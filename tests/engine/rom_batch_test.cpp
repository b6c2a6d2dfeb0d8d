// A batch worked on side by side: one ROM that fails and one stopped on its own leave the
// others and every earlier output alone, each ROM's lines come together in the batch's order,
// same-named ROMs get their own outputs, and Cancel stops every running ROM at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/job/preinstall_job.h"
#include "engine/job/rom_batch.h"
#include "engine/os/file_ops.h"
#include "engine/os/stop_signal.h"
#include "services/rom_ordered_lines.h"
#include "tests/support/lines.h"
#include "tests/support/logged_lines.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class Batch : public ::testing::Test {
protected:
    TempDir dir;
    Workspace workspace = RealWorkspace(dir.Path() + "work/");
    RecordingSink sink;
    JobInputs inputs;

    void SetUp() override {
        MakeFolder(workspace.ProgramFolder);
        WriteFile(dir.File("pkgs/a.apk"), "app a");
        inputs.PackagePaths = {dir.Path() + "pkgs/a.apk"};
        inputs.ParallelRoms = 2;
        // NewRom as the batch leaves it, without reports; proven batches have tests of their own.
        inputs.VerifyInstall = false;
    }
    std::string Rom(const std::string& name) {
        return MakeRom(dir.Path() + "roms/" + name, {{"system/app/" + name + ".apk", name}});
    }
    std::string Output(const std::string& name) const { return workspace.OutputFolder() + name; }
    void Earlier(const std::string& name) {
        MakeFolderTree(workspace.OutputFolder());
        WriteFile(Output(name), "earlier " + name);
    }
    // Whatever is in NewRom beside the outputs: half-built packages must not be.
    Lines NewRomFiles() const {
        Lines names;
        for (const auto& entry : std::filesystem::directory_iterator(workspace.OutputFolder())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits (at most a minute, so a fault fails the test instead of hanging it) until done().
    template <typename Condition>
    static bool WaitFor(Condition done) {
        for (int i = 0; i < 6000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

// The ROMs of the events as a reader of the lines meets them: the job's own (0), then each
// ROM's in one piece, in the batch's order.
std::vector<int> RomsInReadingOrder(const std::vector<JobEvent>& events) {
    std::vector<int> roms;
    RomOrderedEvents inOrder([&roms](const JobEvent& event) {
        if (roms.empty() || roms.back() != event.Rom) roms.push_back(event.Rom);
    });
    for (const auto& event : events) inOrder.Take(event);
    return roms;
}

TEST_F(Batch, AFailedAndAStoppedRomLeaveTheOtherRomsAndEveryEarlierOutputAlone) {
    const std::string started = dir.Path() + "r3-started";
    workspace.ArchiverPath =
        MakeStallingArchiver(dir.Path() + "7za", "a", started, {}, false, "r3.zip");
    inputs.RomPaths = {Rom("r1.zip"),
                       MakeZip(dir.Path() + "roms/r2.zip", {{"system/app/X.apk", "no manifest"}}),
                       Rom("r3.zip"), Rom("r4.zip")};
    Earlier("r2.zip");
    Earlier("r3.zip");
    RomStops romStops;
    // ROM 3 is stopped mid-way, in its archiver's run, once ROM 4 beside it has been written:
    // the two ran side by side.
    bool fourWrittenWhileThreeRan = false;
    std::thread stopper([&] {
        fourWrittenWhileThreeRan = WaitFor([&] {
            return PathExists(started) && PathExists(Output("r4.zip"));
        });
        romStops.Stop(3);
    });
    const JobOutcome outcome = PreinstallJob(workspace, inputs, sink, {}, nullptr, 0, &romStops);
    stopper.join();

    EXPECT_TRUE(fourWrittenWhileThreeRan);
    EXPECT_EQ(outcome.RomsSucceeded, 2);
    EXPECT_EQ(outcome.RomsFailed, 2);
    EXPECT_FALSE(outcome.AllSucceeded());
    for (const char* written : {"r1.zip", "r4.zip"}) {
        EXPECT_TRUE(Has(ZipEntries(Output(written)), "system/app/a.apk")) << written;
        EXPECT_TRUE(Has(ZipEntries(Output(written)), std::string("system/app/") + written + ".apk"));
    }
    EXPECT_EQ(ReadFile(Output("r2.zip")), "earlier r2.zip");
    EXPECT_EQ(ReadFile(Output("r3.zip")), "earlier r3.zip");
    EXPECT_EQ(NewRomFiles(), (Lines{"r1.zip", "r2.zip", "r3.zip", "r4.zip"}));
    EXPECT_FALSE(PathExists(workspace.StagingRoot()));

    const Lines lines = sink.Texts(Heard::Line);
    EXPECT_TRUE(Has(lines, texts::About(JobEventKind::RomWithoutManifest, "r2.zip")));
    EXPECT_TRUE(Has(lines, texts::About(JobEventKind::RomStopped, "r3.zip")));
    EXPECT_FALSE(Has(lines, texts::About(JobEventKind::RomFailed, "r3.zip")));
    // Not the job: it went on with ROM 4 and finished.
    EXPECT_FALSE(Has(lines, texts::kJobStopped));
    EXPECT_TRUE(Has(lines, texts::Logged({.Kind = JobEventKind::JobSummary,
                                          .Subject = workspace.OutputFolder(),
                                          .Succeeded = 2,
                                          .Failed = 2})));
    // However the ROMs' events interleaved, each ROM's lines are read in one piece, in order.
    EXPECT_EQ(RomsInReadingOrder(sink.Events()), (std::vector<int>{0, 1, 2, 3, 4, 0}));
}

TEST_F(Batch, ARomStoppedBeforeItsTurnIsSkippedAndTheNextGoesOn) {
    inputs.ParallelRoms = 1;
    inputs.RomPaths = {Rom("r1.zip"), Rom("r2.zip"), Rom("r3.zip")};
    RomStops romStops;
    romStops.Stop(2);
    const JobOutcome outcome = PreinstallJob(workspace, inputs, sink, {}, nullptr, 0, &romStops);
    EXPECT_EQ(outcome.RomsSucceeded, 2);
    EXPECT_EQ(NewRomFiles(), (Lines{"r1.zip", "r3.zip"}));
    const Lines lines = sink.Texts(Heard::Line);
    const auto at = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at(texts::RomSucceeded("r1.zip")), at(texts::About(JobEventKind::RomStopped, "r2.zip")));
    EXPECT_LT(at(texts::About(JobEventKind::RomStopped, "r2.zip")), at(texts::RomSucceeded("r3.zip")));
}

TEST_F(Batch, SameNamedRomsOfOneBatchEachGetAnOutputOfTheirOwn) {
    inputs.RomPaths = {MakeRom(dir.Path() + "x/update.zip", {{"system/app/One.apk", "1"}}),
                       MakeRom(dir.Path() + "y/update.zip", {{"system/app/Two.apk", "2"}}),
                       MakeRom(dir.Path() + "z/update.zip", {{"system/app/Three.apk", "3"}})};
    inputs.ParallelRoms = 3;
    ASSERT_TRUE(PreinstallJob(workspace, inputs, sink, {}, nullptr, 0).AllSucceeded());
    EXPECT_EQ(NewRomFiles(), (Lines{"update (2).zip", "update (3).zip", "update.zip"}));
    EXPECT_TRUE(Has(ZipEntries(Output("update.zip")), "system/app/One.apk"));
    EXPECT_TRUE(Has(ZipEntries(Output("update (2).zip")), "system/app/Two.apk"));
    EXPECT_TRUE(Has(ZipEntries(Output("update (3).zip")), "system/app/Three.apk"));
    for (const char* name : {"update.zip", "update (2).zip", "update (3).zip"}) {
        EXPECT_TRUE(Has(ZipEntries(Output(name)), "system/app/a.apk")) << name;
    }
}

TEST_F(Batch, CancelStopsEveryRunningRomAtOnceAndBeginsNoOther) {
    const std::string started = dir.Path() + "started";
    workspace.ArchiverPath = MakeStallingArchiver(dir.Path() + "7za", "a", started);
    inputs.RomPaths = {Rom("r1.zip"), Rom("r2.zip"), Rom("r3.zip")};
    Earlier("r1.zip");
    StopSignal stop;
    std::thread canceller([&] {
        // Both running ROMs are in their archivers, which would wait for ever.
        WaitFor([&] {
            const auto events = sink.Events();
            return PathExists(started) &&
                   std::count_if(events.begin(), events.end(), [](const JobEvent& event) {
                       return event.Kind == JobEventKind::RomStarted;
                   }) == 2;
        });
        std::this_thread::sleep_for(200ms);
        stop.RequestStop();
    });
    const JobOutcome outcome = PreinstallJob(workspace, inputs, sink, {}, &stop, 0);
    canceller.join();
    EXPECT_EQ(outcome.RomsSucceeded, 0);
    EXPECT_EQ(outcome.RomsFailed, 3);
    const auto events = sink.Events();
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const JobEvent& event) {
        return event.Kind == JobEventKind::RomStarted && event.Index == 3;
    }));
    const Lines lines = sink.Texts(Heard::Line);
    EXPECT_TRUE(Has(lines, texts::kJobStopped));
    // A stop of the whole is said once, not once for every ROM.
    EXPECT_FALSE(Has(lines, texts::About(JobEventKind::RomStopped, "r1.zip")));
    EXPECT_EQ(NewRomFiles(), (Lines{"r1.zip"}));
    EXPECT_EQ(ReadFile(Output("r1.zip")), "earlier r1.zip");
    EXPECT_FALSE(PathExists(workspace.StagingRoot()));
}

TEST(RomsAtOnce, NeverMoreThanTheBatchNorFewerThanOne) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<std::tuple<int, int, int>> cases = {
        {1, 5, 1}, {2, 5, 2}, {4, 3, 3}, {2, 1, 1}, {-3, 1, 1}, {2, 0, 1}, {500, 100, 64},
        {0, 100, static_cast<int>(std::min(cores, 64u))}};
    for (const auto& [requested, roms, atOnce] : cases) {
        EXPECT_EQ(RomsAtOnce(requested, roms), atOnce) << requested << " of " << roms;
    }
}

}  // namespace
}  // namespace tolvin
