// Times the pre-install job on large generated ROM packages against copying the package
// and against doing the same work by hand with the archiver, and reports the peak memory
// of the job's own process. Usage: tolvin-bench-rebuild TOLVIN_CLI [MIB] [ENTRIES]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/file_ops.h"
#include "engine/workspace.h"

namespace {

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

// Runs a program and measures its wall time and its own peak resident memory. The peak is
// read from /proc while it runs (it only grows): the rusage of a reaped child would include
// the archivers it started.
Measured Run(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Measured m;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        m.PeakKiB = std::max(m.PeakKiB, PeakResidentKiB(pid));
        usleep(2000);
    }
    m.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

void WriteRandomFile(const std::string& path, size_t bytes, std::mt19937_64& rng) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::vector<std::uint64_t> block(8192);
    while (bytes > 0) {
        for (auto& word : block) word = rng();
        size_t n = std::min(bytes, block.size() * sizeof(std::uint64_t));
        std::fwrite(block.data(), 1, n, f);
        bytes -= n;
    }
    std::fclose(f);
}

// A stored (uncompressed) package of random data: the archiver's work is then copying, as
// with real ROM packages whose content is already compressed.
std::string MakeLargeRom(const std::string& root, size_t mib, int entries) {
    const std::string tree = root + "tree/";
    tolvin::MakeFolderTree(tree + "META-INF");
    tolvin::MakeFolderTree(tree + "system/app");
    tolvin::MakeFolderTree(tree + "system/lib");
    std::mt19937_64 rng(42);
    WriteRandomFile(tree + "META-INF/MANIFEST.MF", 64, rng);
    const size_t each = mib * 1024 * 1024 / static_cast<size_t>(entries);
    for (int i = 0; i < entries; ++i) {
        const std::string folder = i % 3 == 0 ? "system/lib/" : "system/app/";
        const std::string stem = folder + "entry" + std::to_string(i);
        WriteRandomFile(tree + stem + (i % 3 == 0 ? ".so" : ".apk"), each, rng);
        if (i % 3 == 1) WriteRandomFile(tree + stem + ".odex", 4096, rng);
    }
    const std::string rom = root + "rom.zip";
    Run({"7za", "a", "-tzip", "-mx0", rom, "META-INF", "system"}, tree);
    tolvin::RemoveTree(tree);
    return rom;
}

std::vector<std::string> MakePackages(const std::string& root, int count) {
    std::mt19937_64 rng(7);
    std::vector<std::string> packages;
    tolvin::MakeFolderTree(root + "pkgs");
    for (int i = 0; i < count; ++i) {
        const std::string path = root + "pkgs/added" + std::to_string(i) + (i < 3 ? ".apk" : ".so");
        WriteRandomFile(path, 2 * 1024 * 1024, rng);
        packages.push_back(path);
    }
    return packages;
}

// Three applications with companions, as the scan would report them.
const std::vector<std::string> kRemovals = {"system/app/entry1.apk", "system/app/entry4.apk",
                                            "system/app/entry7.apk"};

std::vector<std::string> JobArgs(const std::string& cli, const std::string& rom,
                                 const std::vector<std::string>& packages, bool withRemovals,
                                 const std::string& ws) {
    std::vector<std::string> args{cli, "run", "--rom", rom, "--workspace", ws};
    for (const auto& p : packages) args.insert(args.end(), {"--apk", p});
    if (withRemovals) {
        for (const auto& r : kRemovals) args.insert(args.end(), {"--remove", r});
    }
    return args;
}

// The same job done by hand: one deletion naming every entry, then one add.
double ByHand(const std::string& root, const std::string& rom, const std::vector<std::string>& packages) {
    const std::string copy = root + "byhand.zip";
    const std::string stage = root + "stage/";
    std::vector<std::string> del{"7za", "d", "-y", copy};
    for (const auto& r : kRemovals) {
        del.push_back(r);
        del.push_back(r.substr(0, r.size() - 4) + ".odex");
    }
    // Staging the files is part of the work by hand too.
    const auto start = std::chrono::steady_clock::now();
    tolvin::RemoveTree(stage);
    tolvin::MakeFolderTree(stage + "system/app");
    tolvin::MakeFolderTree(stage + "system/lib");
    for (const auto& p : packages) {
        const std::string name = p.substr(p.rfind('/') + 1);
        const bool isApp = name.size() > 4 && name.substr(name.size() - 4) == ".apk";
        tolvin::CopyFileTo(p, stage + (isApp ? "system/app/" : "system/lib/") + name);
    }
    Run({"cp", rom, copy}, root);
    Run(del, root);
    Run({"7za", "a", "-y", copy, stage + "system"}, root);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    tolvin::RemoveFile(copy);
    return seconds;
}

double Best(int repeats, const std::function<double()>& once) {
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) best = std::min(best, once());
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TOLVIN_CLI [MIB] [ENTRIES]\n", argv[0]);
        return 2;
    }
    char* resolved = realpath(argv[1], nullptr);
    if (!resolved) {
        std::fprintf(stderr, "no such program: %s\n", argv[1]);
        return 2;
    }
    const std::string cli = resolved;
    free(resolved);
    const size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
    const int entries = argc > 3 ? std::atoi(argv[3]) : 300;
    const std::string root = tolvin::MakeUniqueFolder(tolvin::PlatformTempFolder(), "tolvin-bench-");
    // Settings of the bench's own: no update server, so no usage count is timed.
    setenv("XDG_CONFIG_HOME", (root + "config").c_str(), 1);
    const int repeats = 3;

    std::printf("Generating packages (%zu MiB and %zu MiB, %d entries) ...\n", mib / 4, mib, entries);
    const std::string smallRoot = root + "small/", largeRoot = root + "large/";
    tolvin::MakeFolderTree(smallRoot);
    tolvin::MakeFolderTree(largeRoot);
    const std::string smallRom = MakeLargeRom(smallRoot, mib / 4, entries);
    const std::string largeRom = MakeLargeRom(largeRoot, mib, entries);
    const auto onePackage = MakePackages(root, 1);
    const auto fivePackages = MakePackages(root, 5);

    auto timeCp = [&](const std::string& rom) {
        return Best(repeats, [&] {
            const auto m = Run({"cp", rom, root + "copy.zip"}, root);
            tolvin::RemoveFile(root + "copy.zip");
            return m.Seconds;
        });
    };
    long peakSmall = 0, peakLarge = 0;
    auto timeJob = [&](const std::string& rom, const std::vector<std::string>& packages,
                       bool removals, long& peak) {
        return Best(repeats, [&] {
            const auto m = Run(JobArgs(cli, rom, packages, removals, root + "ws"), root);
            if (m.Status != 0) {
                std::fprintf(stderr, "the job failed with status %d\n", m.Status);
                std::exit(1);
            }
            peak = std::max(peak, m.PeakKiB);
            return m.Seconds;
        });
    };

    const double cpLarge = timeCp(largeRom);
    const double rebuildLarge = timeJob(largeRom, onePackage, false, peakLarge);
    timeJob(smallRom, onePackage, false, peakSmall);
    long peakJob = 0;
    const double jobLarge = timeJob(largeRom, fivePackages, true, peakJob);
    const double byHand = Best(repeats, [&] { return ByHand(root, largeRom, fivePackages); });

    std::printf("\nRebuild (1 package added) of a %zu MiB package with %d entries, best of %d:\n",
                mib, entries, repeats);
    std::printf("  cp of the package        %8.3f s\n", cpLarge);
    std::printf("  tolvin rebuild           %8.3f s   ratio to cp: %.2f\n", rebuildLarge,
                rebuildLarge / cpLarge);
    std::printf("\nWhole job (5 packages added, 3 applications with companions removed):\n");
    std::printf("  tolvin job               %8.3f s   ratio to cp: %.2f   ratio to by hand: %.2f\n",
                jobLarge, jobLarge / cpLarge, jobLarge / byHand);
    std::printf("  by hand (copy the files, cp, 7za d, 7za a) %6.3f s\n", byHand);
    std::printf("\nPeak memory of the job's own process:\n");
    std::printf("  %zu MiB package: %ld KiB   %zu MiB package: %ld KiB   ratio: %.2f (size ratio %.0f)\n",
                mib / 4, peakSmall, mib, peakLarge,
                static_cast<double>(peakLarge) / static_cast<double>(peakSmall), 4.0);
    std::printf("  whole job on the %zu MiB package: %ld KiB\n", mib, peakJob);
    tolvin::RemoveTree(root);
    return 0;
}
