// Times the pre-install of five applications into a block-based system image package
// (transfer list + brotli .new.dat.br) against what the brotli tool alone needs to decode and
// re-encode the same data, alternating the two, and reports the peak memory of the work.
// Usage: tolvin-bench-block [MIB=1024] [RUNS=5]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/image/block_image.h"
#include "engine/os/file_ops.h"
#include "engine/os/workspace.h"
#include "engine/rom/block_rebuild.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tolvin::block;

// The steady clock never steps back, so setting the system's time during a run cannot skew a
// figure.
double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes through a chunk of about 64 KiB, so memory use does not grow with the file; 4 MiB of
// random bytes take 64 chunks. The caller's rng moves on with each call, so files made one after
// another differ.
void WriteBytes(const std::string& path, size_t bytes, std::mt19937_64& rng, bool text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string chunk;
    while (bytes > 0) {
        chunk.clear();
        if (text) {
            while (chunk.size() < 65536) chunk += "key" + std::to_string(rng() % 5000) + "=value\n";
        } else {
            chunk.resize(65536);
            for (auto& c : chunk) c = static_cast<char>(rng() & 0xff);
        }
        // A text chunk ends on a whole line and may pass 65536 bytes; the last chunk of either
        // kind is cut so that the file gets exactly the size asked for.
        const size_t n = std::min(bytes, chunk.size());
        std::fwrite(chunk.data(), 1, n, f);
        bytes -= n;
    }
    std::fclose(f);
}

// Waits for the program to end, so calls in a row never overlap. Returns its exit code, 127 when
// it could not be started, or -1 when a signal ended it.
int Run(const std::vector<std::string>& args, const std::string& stdoutFile = "") {
    pid_t pid = fork();
    if (pid == 0) {
        if (!stdoutFile.empty()) {
            int fd = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, so nothing is printed twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A system partition of mib MiB, about half full, as the other benchmarks make one.
void MakePackage(const std::string& root, size_t mib) {
    // The fixed seed keeps the package's generated content the same from one invocation to the
    // next for a given size.
    tolvin::bench::MakeSystemPartitionData(root + "pkg/", root, mib, 1);
}

struct Measured {
    double Seconds = 0;
    long PeakKiB = 0;
    int Status = 0;
    double Stages[3] = {0, 0, 0};  // unpack, change and check, write back
};

// Runs work in a child process so that its peak memory is its own.
Measured InChild(const std::function<void(int)>& work) {
    // The child's memory is separate after the fork, so its stage times come back through this
    // pipe.
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    // Taken before the fork: Seconds covers the child's whole life, including clearing its work
    // folder, which the stages leave out.
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        work(fds[1]);
        _exit(0);
    }
    // The parent must give up its own write end, or the read below would wait forever for a child
    // that ended without writing.
    close(fds[1]);
    Measured m;
    if (read(fds[0], m.Stages, sizeof m.Stages) < 0) m.Stages[0] = -1;
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    // ru_maxrss is the largest resident set of any single process among the child and the
    // descendants it waited for, not their sum. That is how the memory of the brotli programs
    // started by Run gets counted.
    wait4(pid, &status, 0, &usage);
    m.Seconds = Since(start);
    m.PeakKiB = usage.ru_maxrss;
    m.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

// The child's exit code names the step that failed: 1 unpack, 2 change, 3 write back, 4 handing
// over the times. main prints it as the status.
Measured TolvinRun(const std::string& root, const std::vector<std::string>& apks) {
    return InChild([&](int out) {
        const std::string work = root + "work/";
        tolvin::RemoveTree(work);
        tolvin::MakeFolderTree(work + "out");
        double stages[3] = {0, 0, 0};
        // The stages of RebuildBlockImage, one by one, to see where the time goes.
        auto t = Clock::now();
        const auto files = FindBlockFiles(root + "pkg", "system");
        std::FILE* f = std::fopen(files.TransferList.c_str(), "rb");
        std::string text(1 << 20, '\0');
        // Cut to what was read, so that the parser does not see the buffer's zero bytes.
        text.resize(std::fread(text.data(), 1, text.size(), f));
        std::fclose(f);
        const auto list = ParseTransferList(text).List;
        auto data = OpenDataSource(files.NewData);
        if (UnpackImage(list, *data, work + "system.img", {}, nullptr).Status != ImageStatus::Ok) {
            _exit(1);
        }
        // This stage also holds finding the files and parsing the list, not the unpacking alone.
        stages[0] = Since(t);
        t = Clock::now();
        std::vector<StepOutcome> steps;
        if (!ModifyExt4Image(work + "system.img", {apks, {}, {}, {}}, nullptr, steps)) _exit(2);
        stages[1] = Since(t);
        t = Clock::now();
        WriteBackRequest back;
        back.ImagePath = work + "system.img";
        // Only a pointer is stored: list must live until WriteBackImage returns.
        back.Source = &list;
        back.LimitBlocks = list.EndBlock();
        back.ListPath = work + "out/system.transfer.list";
        back.DataPath = work + "out/system.new.dat.br";
        if (WriteBackImage(back).Status != ImageStatus::Ok) _exit(3);
        stages[2] = Since(t);
        if (write(out, stages, sizeof stages) < 0) _exit(4);
    });
}

// Decodes to a plain file, then encodes that file. The middle stage stays 0, as nothing is changed
// between the two.
Measured BrotliToolRun(const std::string& root) {
    return InChild([&](int out) {
        const std::string work = root + "plain/";
        tolvin::RemoveTree(work);
        tolvin::MakeFolderTree(work);
        double stages[3] = {0, 0, 0};
        auto t = Clock::now();
        Run({"brotli", "-d", "-c", root + "pkg/system.new.dat.br"}, work + "system.new.dat");
        stages[0] = Since(t);
        t = Clock::now();
        Run({"brotli", "-q", "6", "-f", "-o", work + "again.br", work + "system.new.dat"});
        stages[2] = Since(t);
        if (write(out, stages, sizeof stages) < 0) _exit(4);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    // At least one run, so 0 or a word in place of the number gives 1 and the minimums below are
    // always set.
    const int runs = std::max(argc > 2 ? std::atoi(argv[2]) : 5, 1);
    const std::string root =
        tolvin::MakeUniqueFolder(tolvin::PlatformTempFolder(), "tolvin-bench-");
    std::printf("Generating a %zu MiB system image package ...\n", mib);
    MakePackage(root, mib);
    std::mt19937_64 rng(2);
    std::vector<std::string> apks;
    tolvin::MakeFolderTree(root + "apks");
    for (int i = 0; i < 5; ++i) {
        apks.push_back(root + "apks/Added" + std::to_string(i) + ".apk");
        WriteBytes(apks.back(), 4 * 1024 * 1024, rng, false);
    }

    Measured bestTolvin, bestTool;
    // Higher than any real time, so the first run replaces both.
    bestTolvin.Seconds = bestTool.Seconds = 1e300;
    long peakTolvin = 0, peakTool = 0;
    // Alternating, so that a change in the machine's load hits both alike.
    for (int i = 0; i < runs; ++i) {
        const Measured a = TolvinRun(root, apks);
        const Measured b = BrotliToolRun(root);
        // Both contenders have ended by now, so removing the folder takes nothing from a running
        // child. One failed run ends the benchmark without a summary.
        if (a.Status != 0 || b.Status != 0) {
            std::fprintf(stderr, "run %d failed (Tolvin %d, brotli tool %d)\n", i + 1, a.Status,
                         b.Status);
            tolvin::RemoveTree(root);
            return 1;
        }
        std::printf("run %d: Tolvin %.2f s (%ld KiB), brotli tool %.2f s\n", i + 1, a.Seconds,
                    a.PeakKiB, b.Seconds);
        // The whole record is copied, so the stages printed belong to the fastest run; the peaks
        // are taken over all runs instead.
        if (a.Seconds < bestTolvin.Seconds) bestTolvin = a;
        if (b.Seconds < bestTool.Seconds) bestTool = b;
        peakTolvin = std::max(peakTolvin, a.PeakKiB);
        peakTool = std::max(peakTool, b.PeakKiB);
    }
    // The shares are of the stages' sum, not of Seconds: stages of 2, 3 and 5 s print as 20%, 30%
    // and 50%, even if the run took 11 s.
    const double total = bestTolvin.Stages[0] + bestTolvin.Stages[1] + bestTolvin.Stages[2];
    std::printf("\nminimum of %d runs each, %zu MiB partition, 5 applications of 4 MiB:\n", runs,
                mib);
    std::printf(
        "  Tolvin:      %.2f s, peak %ld KiB; unpack %.0f%%, change+e2fsck %.0f%%, write back "
        "%.0f%%\n",
        bestTolvin.Seconds, peakTolvin, 100 * bestTolvin.Stages[0] / total,
        100 * bestTolvin.Stages[1] / total, 100 * bestTolvin.Stages[2] / total);
    std::printf("  brotli -d + brotli -q 6: %.2f s (decode %.2f s, encode %.2f s), peak %ld KiB\n",
                bestTool.Seconds, bestTool.Stages[0], bestTool.Stages[2], peakTool);
    // Compares the two minimums: 1.50 means Tolvin took half as long again as the tool, below 1
    // that it was faster.
    std::printf("  ratio Tolvin / brotli tool: %.2f\n", bestTolvin.Seconds / bestTool.Seconds);
    tolvin::RemoveTree(root);
    return 0;
}
