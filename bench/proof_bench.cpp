// Times the install proof's share of a job: `tolvin-cli run` with the proof (the default)
// against the same run with --no-verify-install, alternated round by round (the order reversed
// every other round), each in a fresh workspace, on two ROMs:
//   1. the rebuild benchmark's reference ROM (a stored package of MIB MiB in ENTRIES entries)
//      with an update-binary and updater-script the proof emulates, and the reference job
//      (five applications of 4 MiB added, three removed with their .odex);
//   2. a block-based ROM of a BLOCK_MIB system partition (transfer list + brotli data), the
//      five applications added and two of its own applications removed.
// The ratios are of the minimum wall times. Beside them stands the proof's own time with its
// phases as the report of the fastest run with the proof gives them. The goal is a proof of at
// most 30 % of the job's time; it is said whether the run meets it, never enforced.
// A run must exit with 0 and leave its output in NewRom with the expected entries; with the
// proof, a report saying the package installs as expected, without it none, so neither
// contender is ever timed doing less than it should.
//
//   tolvin-bench-proof TOLVIN_CLI [MIB=512] [ENTRIES=300] [--rounds N] [--skip-1g]
//                      [--block-mib MIB]
//
// --block-mib (default 1024) sizes the block-based ROM; --skip-1g leaves it out.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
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
using tolvin::bench::LastLines;
using tolvin::bench::ListEntries;
using tolvin::bench::LoadAverage;
using tolvin::bench::MakeWorkFolder;
using tolvin::bench::Median;
using tolvin::bench::ProgramPath;
using tolvin::bench::ReadSmallFile;
using tolvin::bench::RemoveWorkFolder;
using tolvin::bench::Unwatch;
using tolvin::bench::Watch;

constexpr double kGoalShare = 0.30;

// The proof's time as its report gives it: "Time: X s (listing a s, source install b s, ...)".
struct ProofTime {
    std::string Verdict;
    double Seconds = 0;
    std::vector<std::pair<std::string, double>> Phases;
};

// The "Time:" line of a report; fails when the report has none or says the package does not
// install as expected (then the proof did not do its whole work and is no measure).
ProofTime ParseReport(const std::string& report, const std::string& path) {
    const auto line = [&](const std::string& head) {
        const size_t at = report.find("\n" + head);
        if (at == std::string::npos) return std::string();
        const size_t lineEnd = report.find('\n', at + 1);
        return report.substr(at + 1,
                             lineEnd == std::string::npos ? std::string::npos : lineEnd - at - 1);
    };
    const std::string verdict = line("Verdict: ");
    if (verdict.rfind("Verdict: installs as expected", 0) != 0)
        Fail(path + " does not say the package installs as expected: " +
             (verdict.empty() ? "no verdict" : verdict) + "\n" + LastLines(report, 40));
    const std::string time = line("Time: ");
    ProofTime proof;
    proof.Verdict = verdict;
    if (time.empty()) Fail(path + " gives no time");
    char* numberEnd = nullptr;
    proof.Seconds = std::strtod(time.c_str() + 6, &numberEnd);
    if (numberEnd == time.c_str() + 6) Fail(path + " gives no time: " + time);
    const size_t opening = time.find('(');
    const size_t closing = time.rfind(')');
    if (opening == std::string::npos || closing == std::string::npos || closing < opening)
        Fail(path + " gives no phases: " + time);
    // "name 1.2 s" parts, split at ", ".
    const std::string list = time.substr(opening + 1, closing - opening - 1);
    size_t at = 0;
    while (at < list.size()) {
        size_t next = list.find(", ", at);
        if (next == std::string::npos) next = list.size();
        const std::string part = list.substr(at, next - at);
        at = next + 2;
        const size_t unit = part.rfind(" s");
        const size_t space = unit == std::string::npos ? std::string::npos : part.rfind(' ', unit - 1);
        if (space == std::string::npos) Fail(path + ": cannot read the phase \"" + part + "\"");
        proof.Phases.emplace_back(part.substr(0, space),
                                  std::strtod(part.c_str() + space + 1, nullptr));
    }
    return proof;
}

// A ROM, the job on it and how its output is known to be the job's.
struct Rom {
    std::string Title;
    std::string Path;
    std::string Name;  // its file name, which its output in NewRom has too
    std::vector<std::string> Packages;
    std::vector<std::string> Removals;
    std::function<void(const std::string& output)> Check;
};

struct Run {
    double Seconds = 0;
    ProofTime Proof;  // with the proof only
};

struct Bench {
    std::string Cli;
    std::string Root;

    // One `tolvin-cli run` in a fresh workspace, timed until the program exits.
    Run Once(const Rom& rom, bool proof) const {
        const std::string folder = Root + "run/";
        const std::string newRom = folder + "ws/NewRom/";
        tolvin::RemoveTree(folder);
        tolvin::MakeFolderTree(folder);
        Args args{Cli, "run", "--workspace", folder + "ws", "--rom", rom.Path};
        if (!proof) args.push_back("--no-verify-install");
        for (const auto& p : rom.Packages) args.insert(args.end(), {"--apk", p});
        for (const auto& r : rom.Removals) args.insert(args.end(), {"--remove", r});

        const std::string logPath = Root + "output.txt";
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log < 0) Fail("cannot write " + logPath);
        Run run;
        const auto start = Clock::now();
        const pid_t pid = tolvin::bench::Start(args, folder, log, log, true);
        Watch(pid);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) Fail("cannot wait for tolvin-cli");
        }
        run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Unwatch();
        close(log);
        FailWhenStopped();

        std::string command;
        for (const auto& a : args) command += (command.empty() ? "" : " ") + a;
        const auto failed = [&](const std::string& what) {
            Fail(rom.Title + (proof ? ", proof on: " : ", proof off: ") + what +
                 "\n  command: " + command + "\n  its last lines:" +
                 LastLines(ReadSmallFile(logPath), 30));
        };
        if (ExitStatus(status) != 0)
            failed("tolvin-cli exited with " + std::to_string(ExitStatus(status)));
        const std::string report = rom.Name + ".report.txt";
        const std::vector<std::string> expected =
            proof ? std::vector<std::string>{rom.Name, report} : std::vector<std::string>{rom.Name};
        if (FileNamesIn(newRom) != expected) {
            std::string found;
            for (const auto& name : FileNamesIn(newRom)) found += " " + name;
            failed("NewRom holds" + (found.empty() ? std::string(" nothing") : found));
        }
        rom.Check(newRom + rom.Name);
        if (proof) run.Proof = ParseReport("\n" + ReadSmallFile(newRom + report), newRom + report);
        tolvin::RemoveTree(folder);
        return run;
    }
};

std::string Verdict(double share) {
    return share <= kGoalShare ? "PASS" : "OVER GOAL";
}

// The two contenders on one ROM, alternated; prints their times, ratio and the proof's share.
void Compare(const Bench& bench, const Rom& rom, int rounds) {
    std::printf("\n%s; %d rounds, alternated\n", rom.Title.c_str(), rounds);
    std::fflush(stdout);
    std::vector<double> on, off;
    Run fastestOn;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            const bool proof = (i == 0) == (round % 2 == 0);
            const Run run = bench.Once(rom, proof);
            if (!proof) {
                off.push_back(run.Seconds);
                continue;
            }
            if (on.empty() || run.Seconds < *std::min_element(on.begin(), on.end()))
                fastestOn = run;
            on.push_back(run.Seconds);
        }
        std::printf("  round %d of %d: proof on %.2f s, off %.2f s\n", round + 1, rounds,
                    on.back(), off.back());
        std::fflush(stdout);
    }
    const double minOn = *std::min_element(on.begin(), on.end());
    const double minOff = *std::min_element(off.begin(), off.end());
    std::printf("  %-36s %8s %9s %8s\n", "", "min s", "median s", "max s");
    std::printf("  %-36s %8.2f %9.2f %8.2f\n", "proof on (default)", minOn, Median(on),
                *std::max_element(on.begin(), on.end()));
    std::printf("  %-36s %8.2f %9.2f %8.2f\n", "proof off (--no-verify-install)", minOff,
                Median(off), *std::max_element(off.begin(), off.end()));
    const double share = (minOn - minOff) / minOn;
    std::printf("  ratio of the minimums on/off: %.3f\n", minOn / minOff);
    std::printf("  share of the proof, (on - off) / on: %.1f %% (goal: at most %.0f %%) %s\n",
                100 * share, 100 * kGoalShare, Verdict(share).c_str());
    const ProofTime& proof = fastestOn.Proof;
    const double reported = proof.Seconds / fastestOn.Seconds;
    std::printf(
        "  the proof by the report of the fastest run with it: %.2f s of that run's %.2f s = "
        "%.1f %% (goal: at most %.0f %%) %s\n",
        proof.Seconds, fastestOn.Seconds, 100 * reported, 100 * kGoalShare,
        Verdict(reported).c_str());
    std::printf("    (its %s)\n", proof.Verdict.c_str());
    for (const auto& [phase, seconds] : proof.Phases) {
        std::printf("    %-38s %7.2f s  %5.1f %% of the job\n", phase.c_str(), seconds,
                    100 * seconds / fastestOn.Seconds);
    }
    std::fflush(stdout);
}

void Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s TOLVIN_CLI [MIB=512] [ENTRIES=300] [--rounds N] [--skip-1g] "
                 "[--block-mib MIB]\n",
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
    size_t blockMib = 1024;
    bool block = true;
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--block-mib" && i + 1 < argc) {
            blockMib = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--skip-1g") {
            block = false;
        } else if (arg.rfind("--", 0) == 0) {
            Usage(argv[0]);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() > 2) Usage(argv[0]);
    if (positional.size() > 0) mib = std::strtoul(positional[0].c_str(), nullptr, 10);
    if (positional.size() > 1) entries = std::atoi(positional[1].c_str());
    // The removed applications are entries 1, 4 and 7; the block partition is half full of
    // applications of up to 16 MiB and must keep room for the five added.
    if (entries < 8 || mib < 1 || rounds < 1 || blockMib < 64 || blockMib > 16384)
        Usage(argv[0]);

    CatchStops();
    bench.Root = MakeWorkFolder("tolvin-bench-proof-");
    const std::string& root = bench.Root;
    const std::string loadAtStart = LoadAverage();

    std::printf("The install proof's share of a job (goal: at most %.0f %% of its time)\n",
                100 * kGoalShare);
    if (rounds < 5) std::printf("Only %d rounds: the minimums are rough.\n", rounds);
    std::printf("Generating a %zu MiB stored ROM with %d entries", mib, entries);
    if (block) std::printf(", a block-based ROM of a %zu MiB system partition", blockMib);
    std::printf(" and %d applications of 4 MiB ...\n", tolvin::bench::kReferencePackages);
    std::fflush(stdout);
    tolvin::MakeFolderTree(root + "pkgs");
    tolvin::MakeFolderTree(root + "roms");
    tolvin::MakeFolderTree(root + "scratch");
    const tolvin::bench::Job job = tolvin::bench::MakeReferenceJob(root + "pkgs/");

    Rom stored;
    stored.Name = "reference.zip";
    stored.Path = root + "roms/" + stored.Name;
    tolvin::bench::MakeReferenceRom(stored.Path, root + "scratch/", mib, entries, true);
    FailWhenStopped();
    stored.Title = "Reference ROM: " + std::to_string(mib) + " MiB stored, " +
                   std::to_string(entries) + " entries; " + std::to_string(job.Packages.size()) +
                   " applications added, " + std::to_string(job.Removals.size()) +
                   " removed with their .odex";
    stored.Packages = job.Packages;
    stored.Removals = job.Removals;
    stored.Check = [expected = job.Expected(ListEntries(stored.Path))](const std::string& output) {
        const std::string differences =
            tolvin::bench::EntryDifferences(expected, ListEntries(output));
        if (!differences.empty()) Fail(output + " does not hold the expected entries:" + differences);
    };

    Rom blockRom;
    if (block) {
        constexpr std::uint64_t kSeed = 300;
        blockRom.Name = "block.zip";
        blockRom.Path = root + "roms/" + blockRom.Name;
        tolvin::bench::MakeBlockRom(
            blockRom.Path, root + "scratch/", blockMib, kSeed, tolvin::bench::kUpdaterProgram,
            "ui_print(\"Installing system\");\n"
            "block_image_update(\"/dev/block/bootdevice/by-name/system\", "
            "package_extract_file(\"system.transfer.list\"), \"system.new.dat.br\", "
            "\"system.patch.dat\") ||\n"
            "    abort(\"E1001: Failed to update system image.\");\n");
        FailWhenStopped();
        blockRom.Title = "Block-based ROM: " + std::to_string(blockMib) +
                         " MiB system partition (transfer list + brotli), about half full; " +
                         std::to_string(job.Packages.size()) + " applications added, 2 removed";
        blockRom.Packages = job.Packages;
        const std::string app = "/system/app/App" + std::to_string(kSeed) + "_";
        blockRom.Removals = {app + "1", app + "2"};
        const Entries source = ListEntries(blockRom.Path);
        blockRom.Check = [source](const std::string& output) {
            const Entries found = ListEntries(output);
            for (const auto& [name, size] : source) {
                if (!found.count(name)) Fail(output + " lacks " + name);
            }
            if (found.size() != source.size())
                Fail(output + " holds " + std::to_string(found.size()) + " entries, the ROM " +
                     std::to_string(source.size()));
        };
    }

    Compare(bench, stored, rounds);
    tolvin::RemoveFile(stored.Path);
    if (block) {
        Compare(bench, blockRom, rounds);
    } else {
        std::printf("\n(block-based ROM skipped)\n");
    }

    std::printf("\nLoad (/proc/loadavg) at start: %s\n                       at end: %s\n",
                loadAtStart.c_str(), LoadAverage().c_str());
    RemoveWorkFolder();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tolvin::bench::RunBench("tolvin-bench-proof", Main, argc, argv);
}
