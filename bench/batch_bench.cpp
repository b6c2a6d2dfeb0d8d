// Times `tolvin-cli run` on batches of ROM packages with --jobs 1 against --jobs 2, each with
// the check of every new package (the default) and without it (--no-output-check), and reads
// the peak memory of each contender:
//   1. four block-based packages (system.transfer.list + system.new.dat.br of an ext4 system
//      partition of BLOCK_MIB, about half full), where two ROMs at once should take at most
//      0.60 of the time on a machine of two cores;
//   2. ten file-based packages (stored zips of FILE_MIB with META-INF and a system/ tree),
//      where two at once must not be slower (at most 1.02 of the time);
//   3. one block-based package alone, where --jobs 2 must not be slower than --jobs 1;
//   4. the peak of the summed memory (Pss, else VmRSS) of tolvin-cli and every process below it
//      (the archivers it starts), sampled every few milliseconds in a run of its own per
//      contender, so the sampling never slows a timed run.
// Every run pre-installs five generated applications of 4 MiB in a fresh workspace. The
// contenders alternate round by round (the order reversed every other round); the ratios are
// of the minimums. Beside each fastest run stand the processor seconds of tolvin-cli with its
// archivers and those the rest of the machine used meanwhile: on shared cores, a --jobs 2 that
// gains little next to large "others" was short of a core, not of parallel work. A run must
// exit with 0 and leave one output per ROM in NewRom, each listed and checked for the added
// applications, so a contender that did less is never timed as fast.
//
//   tolvin-bench-batch TOLVIN_CLI [--rounds N] [--block-mib MIB] [--file-mib MIB]
//                      [--entries N]
//
// Defaults: 5 rounds, 256 MiB block partitions, 64 MiB file-based packages of 300 entries.
// Everything generated lives in one folder in the temporary folder, removed on every way out
// (an interrupt too).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/os/file_ops.h"

namespace {

using Clock = std::chrono::steady_clock;
using tolvin::bench::Args;
using tolvin::bench::CatchStops;
using tolvin::bench::Entries;
using tolvin::bench::ExitStatus;
using tolvin::bench::Fail;
using tolvin::bench::FailWhenStopped;
using tolvin::bench::FileNamesIn;
using tolvin::bench::kMiB;
using tolvin::bench::LastLines;
using tolvin::bench::ListEntries;
using tolvin::bench::LoadAverage;
using tolvin::bench::MakeWorkFolder;
using tolvin::bench::Median;
using tolvin::bench::ProgramPath;
using tolvin::bench::ReadSmallFile;
using tolvin::bench::RemoveWorkFolder;
using tolvin::bench::TimedOut;
using tolvin::bench::Unwatch;
using tolvin::bench::Watch;

constexpr size_t kApkBytes = 4 * kMiB;
constexpr int kApks = 5;
constexpr int kBlockRoms = 4;
constexpr int kFileRoms = 10;
// Far above what any run here needs: a run that hangs is stopped and reported, never waited
// for forever.
constexpr unsigned kRunLimitSeconds = 900;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether the kernel gives each process's proportional share: pages that tolvin-cli and its
// archivers share (the C library, the page cache they map) then count once in the sum.
bool gHasPss = false;

long KiBField(const std::string& text, const char* field) {
    const size_t at = text.find(field);
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + std::strlen(field));
}

long ProcessMemoryKiB(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (gHasPss) return KiBField(ReadSmallFile(proc + "/smaps_rollup"), "\nPss:");
    return KiBField(ReadSmallFile(proc + "/status"), "\nVmRSS:");
}

// The process and every process below it, found by the parent in /proc/*/stat.
std::vector<pid_t> ProcessTree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            const std::string stat = ReadSmallFile("/proc/" + std::string(entry->d_name) + "/stat");
            // The name in parentheses may hold anything; the fields follow the last ')'.
            const size_t close = stat.rfind(')');
            int parent = 0;
            if (close != std::string::npos &&
                std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1)
                children.emplace(parent, pid);
        }
        closedir(proc);
    }
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i) {
        const auto [from, to] = children.equal_range(tree[i]);
        for (auto it = from; it != to; ++it) tree.push_back(it->second);
    }
    return tree;
}

long TreeMemoryKiB(pid_t root) {
    long sum = 0;
    for (const pid_t pid : ProcessTree(root)) sum += ProcessMemoryKiB(pid);
    return sum;
}

// Waits for the program started as pid; with peakKiB, samples its tree's memory meanwhile,
// else blocks so that no polling is timed. With cpuSeconds, the processor time of the program
// and of the children it waited for.
int WaitFor(pid_t pid, long* peakKiB, double* cpuSeconds = nullptr) {
    Watch(pid, kRunLimitSeconds);
    int status = 0;
    struct rusage usage {};
    for (;;) {
        const pid_t done = wait4(pid, &status, peakKiB ? WNOHANG : 0, &usage);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) Fail("cannot wait for a program");
        if (done == 0) {
            *peakKiB = std::max(*peakKiB, TreeMemoryKiB(pid));
            usleep(3000);
        }
    }
    Unwatch();
    if (cpuSeconds) {
        const auto seconds = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        *cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    return status;
}

// Processor seconds the whole machine has been busy so far, from the first line of /proc/stat:
// what others ran during a timed run is this difference less the run's own.
double MachineBusySeconds() {
    const std::string text = ReadSmallFile("/proc/stat");
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                       steal = 0;
    if (std::sscanf(text.c_str(), "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice,
                    &system, &idle, &iowait, &irq, &softirq, &steal) < 4)
        return 0;
    return static_cast<double>(user + nice + system + irq + softirq + steal) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One package, where it is and how its output is known to hold the added applications.
struct Rom {
    std::string Path;
    std::string Name;  // its file name, which its output in NewRom has too
    std::function<void(const std::string& output)> Check;
};

const std::vector<std::string> kPackageEntries = {"META-INF/MANIFEST.MF",
                                                  "META-INF/com/google/android/update-binary",
                                                  "META-INF/com/google/android/updater-script",
                                                  "system.transfer.list",
                                                  "system.new.dat.br",
                                                  "system.patch.dat"};

// A full block-based update of a system partition of mib MiB, about half full (see
// MakeSystemPartitionData). Its update-binary is a shell script, so the check of the new
// package says it cannot emulate the install and these timings leave the install proof out;
// tolvin-bench-proof times that.
Rom MakeBlockRom(const std::string& folder, const std::string& scratch, size_t mib,
                 std::uint64_t seed) {
    Rom rom;
    rom.Name = "block" + std::to_string(seed) + ".zip";
    rom.Path = folder + rom.Name;
    tolvin::bench::MakeBlockRom(
        rom.Path, scratch, mib, seed, "#!/sbin/sh\n# updater stand-in\n",
        "ui_print(\"Installing system\");\n"
        "block_image_update(\"/dev/block/bootdevice/by-name/system\", "
        "package_extract_file(\"system.transfer.list\"), \"system.new.dat.br\", "
        "\"system.patch.dat\");\n");
    FailWhenStopped();

    const Entries source = ListEntries(rom.Path);
    for (const auto& name : kPackageEntries) {
        if (!source.count(name)) Fail(rom.Path + " was made without " + name);
    }
    // The added applications are random bytes: the new data cannot hold them in less than
    // about their own size.
    const unsigned long long least = source.at("system.new.dat.br") + kApks * kApkBytes * 9 / 10;
    rom.Check = [source, least](const std::string& output) {
        const Entries found = ListEntries(output);
        for (const auto& [name, size] : source) {
            if (!found.count(name)) Fail(output + " lacks " + name);
        }
        if (found.size() != source.size())
            Fail(output + " holds " + std::to_string(found.size()) + " entries, the ROM " +
                 std::to_string(source.size()));
        if (found.at("system.new.dat.br") < least)
            Fail(output + ": system.new.dat.br of " +
                 std::to_string(found.at("system.new.dat.br")) +
                 " bytes cannot hold the added applications (at least " + std::to_string(least) +
                 " expected)");
    };
    return rom;
}

// A file-based package: the stored ROM of the rebuild benchmark with an updater-script and an
// update-binary the check of the new package emulates, so the install proof is timed here.
Rom MakeFileRom(const std::string& folder, const std::string& scratch, size_t mib, int entries,
                std::uint64_t seed, const std::vector<std::string>& apks) {
    Rom rom;
    rom.Name = "files" + std::to_string(seed) + ".zip";
    rom.Path = folder + rom.Name;
    tolvin::bench::MakeStoredRom(rom.Path, scratch, mib, entries, seed, true);
    FailWhenStopped();
    Entries expected = ListEntries(rom.Path);
    for (const auto& apk : apks)
        expected["system/app/" + apk.substr(apk.rfind('/') + 1)] = kApkBytes;
    rom.Check = [expected](const std::string& output) {
        const std::string differences =
            tolvin::bench::EntryDifferences(expected, ListEntries(output));
        if (!differences.empty())
            Fail(output + " does not hold the expected entries:" + differences);
    };
    return rom;
}

struct Contender {
    std::string Name;
    const std::vector<Rom>* Roms = nullptr;
    int Jobs = 1;
    bool Check = true;
    std::vector<double> Times{};
    // Of the fastest run: the processor time of tolvin-cli and its archivers, and what the
    // rest of the machine took meanwhile (others share its cores).
    double CpuSeconds = 0;
    double OthersCpuSeconds = 0;
    long PeakKiB = 0;
};

struct Timed {
    double Seconds = 0;
    double CpuSeconds = 0;
    double OthersCpuSeconds = 0;
};

struct Bench {
    std::string Cli;
    std::string Root;
    std::vector<std::string> Apks;

    // One `tolvin-cli run` of the contender in a fresh workspace: its wall time, and with
    // peakKiB the peak of its tree's memory. Fails unless it succeeded on every ROM.
    Timed Once(const Contender& c, long* peakKiB) const {
        const std::string folder = Root + "run/";
        const std::string newRom = folder + "ws/NewRom/";
        tolvin::RemoveTree(folder);
        tolvin::MakeFolderTree(folder);
        Args args{Cli, "run", "--workspace", folder + "ws", "--jobs", std::to_string(c.Jobs)};
        if (!c.Check) args.push_back("--no-output-check");
        for (const auto& rom : *c.Roms) args.insert(args.end(), {"--rom", rom.Path});
        for (const auto& apk : Apks) args.insert(args.end(), {"--apk", apk});

        const std::string logPath = folder + "output.txt";
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log < 0) Fail("cannot write " + logPath);
        Timed timed;
        const double busyBefore = MachineBusySeconds();
        const auto start = Clock::now();
        const int status =
            WaitFor(tolvin::bench::Start(args, folder, log, log, true), peakKiB, &timed.CpuSeconds);
        timed.Seconds = Since(start);
        timed.OthersCpuSeconds =
            std::max(0.0, MachineBusySeconds() - busyBefore - timed.CpuSeconds);
        close(log);
        FailWhenStopped();

        std::string command;
        for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
        const auto failed = [&](const std::string& what) {
            Fail(c.Name + ": " + what + "\n  command: " + command +
                 "\n  its last lines:" + LastLines(ReadSmallFile(logPath), 30));
        };
        if (TimedOut()) failed("still running after " + std::to_string(kRunLimitSeconds) + " s");
        if (ExitStatus(status) != 0)
            failed("tolvin-cli exited with " + std::to_string(ExitStatus(status)) +
                   (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")"
                                        : std::string()));
        // Beside each package stands the install proof's report, which is no package.
        auto outputs = FileNamesIn(newRom);
        std::erase_if(outputs, [](const std::string& name) {
            return name.size() > 11 && name.compare(name.size() - 11, 11, ".report.txt") == 0;
        });
        if (outputs.size() != c.Roms->size())
            failed("NewRom holds " + std::to_string(outputs.size()) + " packages for " +
                   std::to_string(c.Roms->size()) + " ROMs");
        for (const auto& rom : *c.Roms) {
            if (!std::binary_search(outputs.begin(), outputs.end(), rom.Name))
                failed("NewRom holds no " + rom.Name);
            rom.Check(newRom + rom.Name);
        }
        tolvin::RemoveTree(folder);
        return timed;
    }
};

double Minimum(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// Runs the contenders round after round, every other round in reverse order, then each once
// more for its peak memory; prints their statistics.
void Alternate(const Bench& bench, std::vector<Contender>& contenders, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < contenders.size(); ++i) {
            Contender& c = contenders[round % 2 ? contenders.size() - 1 - i : i];
            const Timed timed = bench.Once(c, nullptr);
            if (c.Times.empty() || timed.Seconds < Minimum(c.Times)) {
                c.CpuSeconds = timed.CpuSeconds;
                c.OthersCpuSeconds = timed.OthersCpuSeconds;
            }
            c.Times.push_back(timed.Seconds);
        }
        std::printf("  round %d of %d done\n", round + 1, rounds);
        std::fflush(stdout);
    }
    for (auto& c : contenders) bench.Once(c, &c.PeakKiB);
    // cpu s and others s belong to the fastest run.
    std::printf("  %-30s %7s %8s %7s %7s %8s %9s\n", "", "min s", "median s", "max s", "cpu s",
                "others s", "peak MiB");
    for (const auto& c : contenders) {
        std::printf("  %-30s %7.2f %8.2f %7.2f %7.2f %8.2f %9.1f\n", c.Name.c_str(),
                    Minimum(c.Times), Median(c.Times),
                    *std::max_element(c.Times.begin(), c.Times.end()), c.CpuSeconds,
                    c.OthersCpuSeconds, static_cast<double>(c.PeakKiB) / 1024.0);
    }
}

int gGoals = 0;
int gGoalsMet = 0;

// Prints the ratio of the minimums of two contenders against its goal.
void Ratio(const std::string& what, const Contender& of, const Contender& to, double goal) {
    const double ratio = Minimum(of.Times) / Minimum(to.Times);
    const bool met = ratio <= goal;
    ++gGoals;
    if (met) ++gGoalsMet;
    std::printf("  %-40s %.3f (goal: at most %.2f) %s\n", what.c_str(), ratio, goal,
                met ? "met" : "NOT MET");
}

void Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s TOLVIN_CLI [--rounds N] [--block-mib MIB] [--file-mib MIB] "
                 "[--entries N]\n",
                 program);
    std::exit(2);
}

int Main(int argc, char** argv) {
    if (argc < 2) Usage(argv[0]);
    Bench bench;
    bench.Cli = ProgramPath(argv[1]);

    int rounds = 5;
    size_t blockMib = 256;
    size_t fileMib = 64;
    int entries = 300;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) Usage(argv[0]);
        const long value = std::atol(argv[++i]);
        if (arg == "--rounds")
            rounds = static_cast<int>(value);
        else if (arg == "--block-mib")
            blockMib = static_cast<size_t>(value);
        else if (arg == "--file-mib")
            fileMib = static_cast<size_t>(value);
        else if (arg == "--entries")
            entries = static_cast<int>(value);
        else
            Usage(argv[0]);
    }
    // A partition half full of applications of up to 16 MiB, with room for the five added.
    if (rounds < 1 || blockMib < 64 || blockMib > 16384 || fileMib < 1 || entries < 3)
        Usage(argv[0]);

    gHasPss = ReadSmallFile("/proc/self/smaps_rollup").find("\nPss:") != std::string::npos;
    CatchStops();
    bench.Root = MakeWorkFolder("tolvin-bench-batch-");
    const std::string& root = bench.Root;
    const std::string loadAtStart = LoadAverage();

    std::printf(
        "Generating %d block-based ROMs of a %zu MiB system partition, %d file-based "
        "ROMs of %zu MiB (%d entries) and %d applications of 4 MiB ...\n",
        kBlockRoms, blockMib, kFileRoms, fileMib, entries, kApks);
    std::fflush(stdout);
    {
        std::mt19937_64 rng(7);
        tolvin::MakeFolderTree(root + "apks");
        for (int i = 0; i < kApks; ++i) {
            bench.Apks.push_back(root + "apks/Added" + std::to_string(i) + ".apk");
            tolvin::bench::WriteRandomFile(bench.Apks.back(), kApkBytes, rng);
        }
    }
    tolvin::MakeFolderTree(root + "roms");
    tolvin::MakeFolderTree(root + "scratch");
    std::vector<Rom> blockRoms, fileRoms;
    for (int i = 0; i < kBlockRoms; ++i)
        blockRoms.push_back(MakeBlockRom(root + "roms/", root + "scratch/", blockMib,
                                         static_cast<std::uint64_t>(100 + i)));
    for (int i = 0; i < kFileRoms; ++i)
        fileRoms.push_back(MakeFileRom(root + "roms/", root + "scratch/", fileMib, entries,
                                       static_cast<std::uint64_t>(200 + i), bench.Apks));
    const std::vector<Rom> oneBlockRom{blockRoms.front()};
    const char* memory = gHasPss ? "Pss" : "VmRSS";

    const auto four = [](const std::vector<Rom>* roms) {
        return std::vector<Contender>{{"--jobs 1, check", roms, 1, true},
                                      {"--jobs 2, check", roms, 2, true},
                                      {"--jobs 1, --no-output-check", roms, 1, false},
                                      {"--jobs 2, --no-output-check", roms, 2, false}};
    };

    std::printf(
        "\nBlock batch: %d ROMs of a %zu MiB partition (brotli); %d rounds, alternated; "
        "peak: %s of tolvin-cli and its children\n",
        kBlockRoms, blockMib, rounds, memory);
    std::fflush(stdout);
    auto block = four(&blockRoms);
    Alternate(bench, block, rounds);
    Ratio("--jobs 2 / --jobs 1, check:", block[1], block[0], 0.60);
    Ratio("--jobs 2 / --jobs 1, --no-output-check:", block[3], block[2], 0.60);
    std::fflush(stdout);

    std::printf(
        "\nFile-based batch: %d stored ROMs of %zu MiB; %d rounds, alternated; "
        "peak: %s of tolvin-cli and its children\n",
        kFileRoms, fileMib, rounds, memory);
    std::fflush(stdout);
    auto files = four(&fileRoms);
    Alternate(bench, files, rounds);
    Ratio("--jobs 2 / --jobs 1, check:", files[1], files[0], 1.02);
    Ratio("--jobs 2 / --jobs 1, --no-output-check:", files[3], files[2], 1.02);
    std::fflush(stdout);

    std::printf(
        "\nOne block ROM of a %zu MiB partition alone; %d rounds, alternated; "
        "peak: %s of tolvin-cli and its children\n",
        blockMib, rounds, memory);
    std::fflush(stdout);
    std::vector<Contender> single{{"--jobs 1, check", &oneBlockRom, 1, true},
                                  {"--jobs 2, check", &oneBlockRom, 2, true}};
    Alternate(bench, single, rounds);
    Ratio("--jobs 2 / --jobs 1:", single[1], single[0], 1.02);

    std::printf("\nGoals met: %d of %d\n", gGoalsMet, gGoals);
    std::printf("Load (/proc/loadavg) at start: %s\n                       at end: %s\n",
                loadAtStart.c_str(), LoadAverage().c_str());
    RemoveWorkFolder();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tolvin::bench::RunBench("tolvin-bench-batch", Main, argc, argv);
}
