// Times the pre-install job, as `tolvin-cli run` does it, on generated stored ROM packages
// against copying the package, against one bare 7-Zip pass writing the same output, and
// against the same work done by hand with 7za; the contenders alternate round by round so a
// change in the machine's load hits all of them alike. Also times a ten-ROM batch against ten
// single runs and reads the peak memory of the job's own process at two package sizes.
//
//   tolvin-bench-rebuild TOLVIN_CLI [MIB=512] [ENTRIES=300] [--rounds N] [--skip-1g]
//
// Every contender's output is listed afterwards and must hold exactly the expected entries with
// their sizes, so a contender that does less than the job is never timed as fast.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/os/file_ops.h"

namespace {

using Clock = std::chrono::steady_clock;
using tolvin::bench::Args;
using tolvin::bench::Entries;
using tolvin::bench::EntryFor;
using tolvin::bench::ExitStatus;
using tolvin::bench::Fail;
using tolvin::bench::Job;
using tolvin::bench::kMiB;
using tolvin::bench::kReferencePackages;
using tolvin::bench::ListEntries;
using tolvin::bench::LoadAverage;
using tolvin::bench::MakeReferenceRom;
using tolvin::bench::MakeWorkFolder;
using tolvin::bench::MustRun;
using tolvin::bench::ProgramPath;
using tolvin::bench::RemoveWorkFolder;
using tolvin::bench::Start;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Measured {
    double Seconds = 0;
    long PeakKiB = 0;
    int Status = -1;
};

// The peak resident memory of a running process so far (0 once it has ended).
long PeakResidentKiB(pid_t pid) {
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib;
}

// Runs a program in folder and measures its wall time. With samplePeak, its own peak resident
// memory is read from /proc while it runs (VmHWM only grows): the rusage of a reaped child
// would include the archivers it started. Without, the wait blocks, so no polling is timed.
Measured Run(const Args& args, const std::string& folder, bool samplePeak = false) {
    Measured m;
    const auto start = Clock::now();
    const pid_t pid = Start(args, folder, -1);
    int status = 0;
    if (samplePeak) {
        while (waitpid(pid, &status, WNOHANG) == 0) {
            m.PeakKiB = std::max(m.PeakKiB, PeakResidentKiB(pid));
            usleep(2000);
        }
    } else {
        waitpid(pid, &status, 0);
    }
    m.Seconds = Since(start);
    m.Status = ExitStatus(status);
    return m;
}

void CheckEntries(const std::string& who, const std::string& archive, const Entries& expected) {
    const std::string differences = tolvin::bench::EntryDifferences(expected, ListEntries(archive));
    if (differences.empty()) return;
    Fail(who + " wrote an archive without the expected entries (" + archive + "):" + differences);
}

// Regular files directly in folder, by full path, sorted.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string path = folder + entry->d_name;
            if (entry->d_name[0] != '.' && tolvin::IsRegularFile(path)) files.push_back(path);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The packages copied into stage in their ROM folders; returns their entry names.
std::vector<std::string> Stage(const std::string& stage, const Job& job) {
    tolvin::RemoveTree(stage);
    tolvin::MakeFolderTree(stage + "system/app");
    tolvin::MakeFolderTree(stage + "system/lib");
    std::vector<std::string> names;
    for (const auto& p : job.Packages) {
        names.push_back(EntryFor(p));
        if (!tolvin::CopyFileTo(p, stage + names.back())) Fail("cannot stage " + p);
    }
    return names;
}

struct Bench {
    std::string Cli;
    std::string Root;

    // Contender: a plain copy of the ROM.
    double Copy(const std::string& rom, const Entries& source) const {
        const std::string out = Root + "cp.zip";
        const Measured m = Run({"cp", "--", rom, out}, Root);
        if (m.Status != 0) Fail("cp failed");
        CheckEntries("cp", out, source);
        tolvin::RemoveFile(out);
        return m.Seconds;
    }

    // Contender: staging the files and one 7-Zip pass from the source to a new archive. q0 drops
    // the named entries that are not on disk, which is how the removals go in the same pass.
    double OnePass(const std::string& rom, const Job& job, const Entries& expected) const {
        const std::string out = Root + "onepass.zip";
        const std::string stage = Root + "stage/";
        tolvin::RemoveFile(out);
        const auto start = Clock::now();
        Args args{"7za", "a", rom, "-u-", "-up1q0r2x2y2z2!" + out, "-spd", "--"};
        for (const auto& name : Stage(stage, job)) args.push_back(name);
        for (const auto& name : job.RemovedNames()) args.push_back(name);
        const Measured m = Run(args, stage);
        const double seconds = Since(start);
        // 1 is the warning about the named entries missing on disk, which is their removal.
        if (m.Status != 0 && !(m.Status == 1 && !job.Removals.empty()))
            Fail("the one-pass 7za exited with " + std::to_string(m.Status));
        CheckEntries("the one 7-Zip pass", out, expected);
        tolvin::RemoveFile(out);
        return seconds;
    }

    // Contender: the same work by hand: copy the files, cp the ROM, one deletion naming every
    // entry, one add.
    double ByHand(const std::string& rom, const Job& job, const Entries& expected) const {
        const std::string out = Root + "byhand.zip";
        const std::string stage = Root + "stage/";
        tolvin::RemoveFile(out);
        Args del{"7za", "d", "-y", "-spd", "--", out};
        for (const auto& name : job.RemovedNames()) del.push_back(name);
        const auto start = Clock::now();
        Stage(stage, job);
        MustRun({"cp", "--", rom, out}, Root);
        if (!job.Removals.empty()) MustRun(del, Root);
        MustRun({"7za", "a", "-y", "-spd", "--", out, "system"}, stage);
        const double seconds = Since(start);
        CheckEntries("the work by hand", out, expected);
        tolvin::RemoveFile(out);
        return seconds;
    }

    // Without the install proof: these contenders and the earlier runs of this benchmark time
    // the rebuild alone, so its numbers stay comparable; tolvin-bench-proof times the proof.
    Args JobArgs(const std::vector<std::string>& roms, const Job& job) const {
        Args args{Cli, "run", "--workspace", Root + "ws", "--no-verify-install"};
        for (const auto& rom : roms) args.insert(args.end(), {"--rom", rom});
        for (const auto& p : job.Packages) args.insert(args.end(), {"--apk", p});
        for (const auto& r : job.Removals) args.insert(args.end(), {"--remove", r});
        return args;
    }

    // Contender: Tolvin, until the program exits. Its outputs are whatever NewRom holds
    // afterwards, one per ROM, each checked.
    Measured Tolvin(const std::vector<std::string>& roms, const Job& job, const Entries& expected,
                    bool samplePeak = false) const {
        const std::string newRom = Root + "ws/NewRom/";
        for (const auto& old : FilesIn(newRom)) tolvin::RemoveFile(old);
        const Measured m = Run(JobArgs(roms, job), Root, samplePeak);
        if (m.Status != 0) Fail("tolvin-cli run exited with " + std::to_string(m.Status));
        const auto outputs = FilesIn(newRom);
        if (outputs.size() != roms.size())
            Fail("tolvin-cli wrote " + std::to_string(outputs.size()) + " packages for " +
                 std::to_string(roms.size()) + " ROMs");
        for (const auto& out : outputs) CheckEntries("tolvin-cli", out, expected);
        for (const auto& out : outputs) tolvin::RemoveFile(out);
        return m;
    }
};

struct Stats {
    double Min = 0, Median = 0, Max = 0;
};

Stats Summarise(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    return {times.front(), median, times.back()};
}

struct Contender {
    std::string Name;
    std::function<double()> Once;
    std::vector<double> Times;
};

// Runs the contenders in turn, round after round, and prints their statistics.
std::vector<Stats> Alternate(std::vector<Contender> contenders, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        for (auto& c : contenders) c.Times.push_back(c.Once());
    }
    std::printf("  %-36s %9s %9s %9s\n", "", "min s", "median s", "max s");
    std::vector<Stats> stats;
    for (const auto& c : contenders) {
        stats.push_back(Summarise(c.Times));
        std::printf("  %-36s %9.3f %9.3f %9.3f\n", c.Name.c_str(), stats.back().Min,
                    stats.back().Median, stats.back().Max);
    }
    return stats;
}

void Usage(const char* program) {
    std::fprintf(stderr, "usage: %s TOLVIN_CLI [MIB=512] [ENTRIES=300] [--rounds N] [--skip-1g]\n",
                 program);
    std::exit(2);
}

int Main(int argc, char** argv) {
    if (argc < 2) Usage(argv[0]);
    Bench bench;
    bench.Cli = ProgramPath(argv[1]);

    size_t mib = 512;
    int entries = 300;
    int rounds = 5;
    bool big = true;
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--skip-1g") {
            big = false;
        } else if (arg.rfind("--", 0) == 0) {
            Usage(argv[0]);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() > 2) Usage(argv[0]);
    if (positional.size() > 0) mib = std::strtoul(positional[0].c_str(), nullptr, 10);
    if (positional.size() > 1) entries = std::atoi(positional[1].c_str());
    // The removed applications are entries 1, 4 and 7; a batch ROM needs at least 1 MiB.
    if (entries < 8 || mib < 8 || rounds < 1) Usage(argv[0]);

    bench.Root = MakeWorkFolder("tolvin-bench-");
    const std::string& root = bench.Root;
    const std::string loadAtStart = LoadAverage();

    std::printf(
        "Generating a %zu MiB stored ROM with %d entries and %d applications of 4 MiB ...\n", mib,
        entries, kReferencePackages);
    std::fflush(stdout);
    const std::string rom = root + "rom.zip";
    MakeReferenceRom(rom, root, mib, entries, false);
    const Entries source = ListEntries(rom);
    tolvin::MakeFolderTree(root + "pkgs");
    const Job full = tolvin::bench::MakeReferenceJob(root + "pkgs/");
    Job addOnly;
    addOnly.Packages = full.Packages;
    const Entries fullExpected = full.Expected(source);
    const Entries addExpected = addOnly.Expected(source);

    std::printf(
        "\nReference job: %zu MiB ROM, %d entries; %d applications added, %zu removed "
        "with their .odex; %d rounds, alternated\n",
        mib, entries, kReferencePackages, full.Removals.size(), rounds);
    const auto ref = Alternate({{"cp of the ROM", [&] { return bench.Copy(rom, source); }, {}},
                                {"one 7-Zip pass (with staging)",
                                 [&] { return bench.OnePass(rom, full, fullExpected); },
                                 {}},
                                {"by hand (copy, cp, 7za d, 7za a)",
                                 [&] { return bench.ByHand(rom, full, fullExpected); },
                                 {}},
                                {"Tolvin (tolvin-cli run)",
                                 [&] { return bench.Tolvin({rom}, full, fullExpected).Seconds; },
                                 {}}},
                               rounds);
    std::printf(
        "  ratios of the minimums: Tolvin/cp %.2f   Tolvin/one pass %.2f   Tolvin/by hand "
        "%.2f\n",
        ref[3].Min / ref[0].Min, ref[3].Min / ref[1].Min, ref[3].Min / ref[2].Min);
    std::fflush(stdout);

    std::printf("\nAdd-only job: %d applications added, nothing removed\n", kReferencePackages);
    const auto add = Alternate({{"cp of the ROM", [&] { return bench.Copy(rom, source); }, {}},
                                {"one 7-Zip pass (with staging)",
                                 [&] { return bench.OnePass(rom, addOnly, addExpected); },
                                 {}},
                                {"Tolvin (tolvin-cli run)",
                                 [&] { return bench.Tolvin({rom}, addOnly, addExpected).Seconds; },
                                 {}}},
                               rounds);
    std::printf("  ratios of the minimums: Tolvin/cp %.2f   Tolvin/one pass %.2f\n",
                add[2].Min / add[0].Min, add[2].Min / add[1].Min);
    std::fflush(stdout);
    tolvin::RemoveFile(rom);

    // Ten distinct copies of one smaller ROM: the batch may not gain over single runs by
    // seeing the same name twice.
    const size_t batchMib = mib / 8;
    const std::string batchSource = root + "batch-source.zip";
    MakeReferenceRom(batchSource, root, batchMib, entries, false);
    const Entries batchEntries = ListEntries(batchSource);
    const Entries batchExpected = full.Expected(batchEntries);
    std::vector<std::string> batchRoms;
    tolvin::MakeFolderTree(root + "batch");
    for (int i = 0; i < 10; ++i) {
        batchRoms.push_back(root + "batch/rom" + std::to_string(i) + ".zip");
        if (!tolvin::CopyFileTo(batchSource, batchRoms.back())) Fail("cannot copy the batch ROM");
    }
    tolvin::RemoveFile(batchSource);
    std::printf("\nTen-ROM batch: ten %zu MiB ROMs, the reference job on each\n", batchMib);
    const auto batch =
        Alternate({{"one tolvin-cli run with ten ROMs",
                    [&] { return bench.Tolvin(batchRoms, full, batchExpected).Seconds; },
                    {}},
                   {"ten tolvin-cli runs, one ROM each",
                    [&] {
                        double sum = 0;
                        for (const auto& one : batchRoms)
                            sum += bench.Tolvin({one}, full, batchExpected).Seconds;
                        return sum;
                    },
                    {}}},
                  rounds);
    std::printf("  ratio of the minimums: batch/single runs %.3f (goal: at most 1.05)\n",
                batch[0].Min / batch[1].Min);
    std::fflush(stdout);
    tolvin::RemoveTree(root + "batch");

    // The job's own memory must not grow with the package: the archiver does the copying.
    std::printf("\nPeak memory (VmHWM) of the tolvin-cli process, reference job:\n");
    std::vector<size_t> sizes{64};
    if (big) sizes.push_back(1024);
    std::vector<long> peaks;
    for (const size_t size : sizes) {
        const std::string peakRom = root + "peak.zip";
        MakeReferenceRom(peakRom, root, size, entries, false);
        const Entries expected = full.Expected(ListEntries(peakRom));
        long peak = 0;
        for (int i = 0; i < 2; ++i)
            peak = std::max(peak, bench.Tolvin({peakRom}, full, expected, true).PeakKiB);
        tolvin::RemoveFile(peakRom);
        peaks.push_back(peak);
        std::printf("  %5zu MiB ROM: %8ld KiB\n", size, peak);
    }
    if (peaks.size() == 2 && peaks[0] > 0)
        std::printf("  ratio 1024 MiB / 64 MiB: %.2f (sizes 16x)\n",
                    static_cast<double>(peaks[1]) / static_cast<double>(peaks[0]));
    else
        std::printf("  (1 GiB ROM skipped)\n");

    std::printf("\nLoad (/proc/loadavg) at start: %s\n                       at end: %s\n",
                loadAtStart.c_str(), LoadAverage().c_str());
    RemoveWorkFolder();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tolvin::bench::RunBench("tolvin-bench-rebuild", Main, argc, argv);
}
