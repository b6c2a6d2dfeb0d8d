/*
 * Runs a benchmark's main function under one error path, starts and supervises child programs, and
 * builds repeatable ROM archives along with the entry lists that results are checked against.
 * Process-wide state ties this together: signal handlers only record what happened and signal the
 * watched process group, while Fail, called from normal code, kills that group, removes the work
 * folder and exits. A measured program goes through Start with its own group, then Watch, a wait
 * by the caller, and Unwatch. The ROM builders lay out a tree under a scratch folder, fill it from
 * seeded generators and pack it with 7za, so equal arguments give equal file contents.
 */
#include "bench/bench_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "engine/image/block_image.h"
#include "engine/os/file_ops.h"
#include "engine/os/workspace.h"
#include "engine/rom/block_rebuild.h"

namespace tolvin::bench {

namespace {

// Only the pointer is kept, so the name given to RunBench must stay valid until the process ends,
// as a string literal does.
const char* gName = "tolvin-bench";
// The benchmark's own work folder, removed on every way out.
std::string gWorkFolder;
// The program running now (its process group), stopped with the benchmark.
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gSignal = 0;
volatile sig_atomic_t gTimedOut = 0;

// Does no cleanup itself, because removing folders and printing are not allowed in a signal
// handler. FailWhenStopped acts on the recorded number later, from normal code.
void OnStop(int signal) {
    gSignal = signal;
    if (gChild > 0) kill(-gChild, SIGTERM);
}

void OnAlarm(int) {
    gTimedOut = 1;
    // The negative pid addresses the whole process group, so helpers started by the program die
    // with it. This needs a child that was started with ownGroup.
    if (gChild > 0) kill(-gChild, SIGKILL);
}

}  // namespace

// No return follows the catch block because Fail ends in std::exit. An exception derived from
// std::exception thus becomes one message on stderr and exit code 1.
int RunBench(const char* name, int (*main)(int, char**), int argc, char** argv) {
    gName = name;
    try {
        return main(argc, argv);
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}

std::string MakeWorkFolder(const std::string& prefix) {
    const std::string folder = MakeUniqueFolder(PlatformTempFolder(), prefix);
    if (folder.empty()) Fail("cannot create a work folder");
    gWorkFolder = folder;
    // Programs started later inherit this, so settings they look up through XDG_CONFIG_HOME come
    // from the work folder and not from the user's own. The path is joined without a separator, so
    // the folder name has to end in a slash.
    setenv("XDG_CONFIG_HOME", (folder + "config").c_str(), 1);
    return folder;
}

// Clearing the name makes a second call do nothing, so a benchmark may clean up itself and still
// reach Fail afterwards.
void RemoveWorkFolder() {
    if (!gWorkFolder.empty()) RemoveTree(gWorkFolder);
    gWorkFolder.clear();
}

void CatchStops() {
    // The braces zero sa_flags, so SA_RESTART is off and a blocking waitpid or read returns EINTR
    // when a signal arrives. That is why the wait and read loops here retry on EINTR.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &stop, nullptr);
    struct sigaction alarm {};
    alarm.sa_handler = OnAlarm;
    sigemptyset(&alarm.sa_mask);
    sigaction(SIGALRM, &alarm, nullptr);
}

// The child is recorded before the alarm is armed, so OnAlarm has a group to kill whenever it
// fires. A limit of 0 arms no alarm.
void Watch(pid_t pid, unsigned limitSeconds) {
    gChild = pid;
    gTimedOut = 0;
    alarm(limitSeconds);
}

// Leaves gTimedOut as it is, so TimedOut still answers for the last run until the next Watch
// resets it.
void Unwatch() {
    alarm(0);
    gChild = 0;
}

bool TimedOut() {
    return gTimedOut != 0;
}

// Stdout is flushed first so that results printed so far come before the error. The child is
// killed before the folder is removed, since it may still be writing there.
void Fail(const std::string& what) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", gName, what.c_str());
    if (gChild > 0) kill(-gChild, SIGKILL);
    RemoveWorkFolder();
    std::exit(1);
}

// To be called from normal code between steps; it returns at once when no stop signal has been
// recorded.
void FailWhenStopped() {
    if (gSignal != 0) Fail("stopped by signal " + std::to_string(gSignal));
}

// Returns without waiting, so the caller must reap the pid. A negative outputFd or errorFd sends
// that stream to /dev/null.
pid_t Start(const Args& args, const std::string& folder, int outputFd, int errorFd, bool ownGroup) {
    // Built before the fork, so the child only has to make system calls. The pointers borrow from
    // args, and execvp needs the closing null.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (ownGroup) setpgid(0, 0);
        // Failures in the child can only be reported through its exit code: 126 when the folder
        // cannot be entered, 127 when the program cannot be executed, as shells do. _exit avoids
        // flushing the stdio buffers copied from the parent a second time.
        if (chdir(folder.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        dup2(outputFd >= 0 ? outputFd : null, 1);
        dup2(errorFd >= 0 ? errorFd : null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) throw BenchFailure("cannot start " + args.front());
    // Set here too, so the group exists before anyone may signal it.
    if (ownGroup) setpgid(pid, pid);
    return pid;
}

// Start changes folder before it executes, so a relative path would be looked up in the wrong
// place. Resolving it here, in the caller's folder, prevents that.
std::string ProgramPath(const std::string& given) {
    char* resolved = realpath(given.c_str(), nullptr);
    if (!resolved) throw BenchFailure("no such program: " + given);
    std::string path = resolved;
    free(resolved);
    return path;
}

// Gives -1 for a program ended by a signal, which no normal exit code (0 to 255) can be mistaken
// for.
int ExitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The path must contain a slash: everything before the last one is created as a folder first.
void WriteText(const std::string& path, const std::string& text) {
    MakeFolderTree(path.substr(0, path.rfind('/')));
    if (!WriteWholeFile(path, text)) throw BenchFailure("cannot write " + path);
}

std::string SystemTool(const std::string& name) {
    for (const std::string folder : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        if (access((folder + name).c_str(), X_OK) == 0) return folder + name;
    }
    // The bare name leaves the search to execvp, which goes through PATH.
    return name;
}

std::string FileName(const std::string& path) {
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole string is returned.
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

int RunToEnd(const Args& args, const std::string& folder) {
    const pid_t pid = Start(args, folder, -1);
    int status = 0;
    // A benchmark's own signal handler may break the wait; the program still runs.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw BenchFailure("cannot wait for " + args.front());
    }
    return ExitStatus(status);
}

// args needs at least two elements, because the failure message quotes args[1].
void MustRun(const Args& args, const std::string& folder) {
    const int status = RunToEnd(args, folder);
    if (status != 0)
        throw BenchFailure(args.front() + " " + args[1] + " exited with " + std::to_string(status));
}

std::string OutputOf(const Args& args, int& status) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw BenchFailure("no pipe");
    const pid_t pid = Start(args, "/", pipeFds[1]);
    // The parent's copy of the write end must be closed, or read would never see the end of the
    // data and the loop would hang.
    close(pipeFds[1]);
    std::string text;
    char buffer[65536];
    ssize_t n;
    // Reading to the end comes before waitpid; a program with more output than the pipe holds
    // would otherwise block while the parent waits for it.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int waited = 0;
    while (waitpid(pid, &waited, 0) < 0) {
        if (errno != EINTR) throw BenchFailure("cannot wait for " + args.front());
    }
    status = ExitStatus(waited);
    return text;
}

// Makes repetitive text that compresses well, in contrast to WriteRandomFile. Whole lines are
// added until the size is reached, then the last one is cut to give exactly the requested bytes.
void WriteTextFile(const std::string& path, size_t bytes, std::mt19937_64& rng) {
    std::string text;
    text.reserve(bytes + 64);
    while (text.size() < bytes) text += "key" + std::to_string(rng() % 5000) + "=value\n";
    text.resize(bytes);
    WriteText(path, text);
}

// A file that cannot be opened gives the same empty string as an empty file.
std::string ReadSmallFile(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Steps back one newline per line wanted. The result keeps the newline it stopped at: for
// "a\nb\nc" and 2, at goes 5, 3, 1 and "\nb\nc" is returned. A newline at the very end counts as
// one step.
std::string LastLines(const std::string& text, int count) {
    size_t at = text.size();
    while (count-- > 0 && at > 0) {
        const size_t newline = text.rfind('\n', at - 1);
        at = newline == std::string::npos ? 0 : newline;
    }
    return text.substr(at);
}

// The folder must end in a slash because names are appended directly. Sorting is needed since
// readdir promises no order; a folder that cannot be opened gives an empty list.
std::vector<std::string> FileNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.' && IsRegularFile(folder + entry->d_name))
                names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Takes a copy so the caller's order survives, and needs at least one time. For 4, 1, 3, 2 it
// averages 2 and 3 to 2.5.
double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

Entries ListEntries(const std::string& archive) {
    int status = 0;
    const std::string text = OutputOf({"7za", "l", "-slt", "--", archive}, status);
    if (status != 0) throw BenchFailure("7za cannot list " + archive);

    // Records follow the "----------" line; each starts with "Path = ".
    Entries entries;
    const size_t body = text.find("\n----------\n");
    // Text before the separator describes the archive itself, whose own path must not count as an
    // entry.
    if (body == std::string::npos) return entries;
    std::string path;
    bool folder = false;
    unsigned long long size = 0;
    // Stores the record gathered so far, leaving out folders, and resets for the next. It does
    // nothing before the first path, and the call after the loop saves the last record, which no
    // further "Path = " line closes.
    auto flush = [&] {
        if (!path.empty() && !folder) entries[path] = size;
        path.clear();
        folder = false;
        size = 0;
    };
    size_t at = body + 12;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("Path = ", 0) == 0) {
            flush();
            path = line.substr(7);
        } else if (line == "Folder = +") {
            folder = true;
        } else if (line.rfind("Size = ", 0) == 0) {
            size = std::strtoull(line.c_str() + 7, nullptr, 10);
        }
    }
    flush();
    return entries;
}

void WriteRandomFile(const std::string& path, size_t bytes, std::mt19937_64& rng) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw BenchFailure("cannot write " + path);
    // One block is 8192 words of 8 bytes, 65536 bytes. A whole block is drawn even for a short
    // tail, so a 64-byte file advances rng by 8192 draws; changing the block size changes the
    // contents of later files.
    std::vector<std::uint64_t> block(8192);
    while (bytes > 0) {
        for (auto& word : block) word = rng();
        const size_t n = std::min(bytes, block.size() * sizeof(std::uint64_t));
        if (std::fwrite(block.data(), 1, n, f) != n) {
            std::fclose(f);
            throw BenchFailure("cannot write " + path);
        }
        bytes -= n;
    }
    // Buffered data may reach the disk only here, so a full disk can show up first as a failed
    // close.
    if (std::fclose(f) != 0) throw BenchFailure("cannot write " + path);
}

// Entries must be above 0. The rom path should be absolute, since 7za runs inside the tree. The
// order of the random writes is part of the result, as they all share one generator.
void MakeStoredRom(const std::string& rom, const std::string& scratch, size_t mib, int entries,
                   std::uint64_t seed, bool withScript) {
    const std::string tree = scratch + "tree/";
    RemoveTree(tree);
    MakeFolderTree(tree + "META-INF");
    MakeFolderTree(tree + "system/app");
    MakeFolderTree(tree + "system/lib");
    std::mt19937_64 rng(seed);
    WriteRandomFile(tree + "META-INF/MANIFEST.MF", 64, rng);
    if (withScript) {
        WriteText(tree + "META-INF/com/google/android/update-binary", kUpdaterProgram);
        WriteText(tree + "META-INF/com/google/android/updater-script",
                  "ui_print(\"Installing system\");\n"
                  "mount(\"ext4\", \"EMMC\", \"/dev/block/bootdevice/by-name/system\", "
                  "\"/system\");\n"
                  "package_extract_dir(\"system\", \"/system\");\n"
                  "set_metadata_recursive(\"/system\", \"uid\", 0, \"gid\", 0, \"dmode\", 0755, "
                  "\"fmode\", 0644, \"capabilities\", 0x0, \"selinux_label\", "
                  "\"u:object_r:system_file:s0\");\n"
                  "unmount(\"/system\");\n");
    }
    const size_t each = mib * kMiB / static_cast<size_t>(entries);
    // The remainder of i by 3 picks the kind: 0 gives a .so in system/lib, 1 an .apk with an .odex
    // beside it, 2 an .apk alone. Entries 1, 4 and 7 therefore have the .odex files that
    // MakeReferenceJob relies on.
    for (int i = 0; i < entries; ++i) {
        const std::string stem =
            (i % 3 == 0 ? "system/lib/entry" : "system/app/entry") + std::to_string(i);
        WriteRandomFile(tree + stem + (i % 3 == 0 ? ".so" : ".apk"), each, rng);
        if (i % 3 == 1) WriteRandomFile(tree + stem + ".odex", 4096, rng);
    }
    const int status =
        RunToEnd({"7za", "a", "-tzip", "-mx0", "-spd", "--", rom, "META-INF", "system"}, tree);
    RemoveTree(tree);
    if (status != 0) throw BenchFailure("7za a exited with " + std::to_string(status));
}

void MakeReferenceRom(const std::string& rom, const std::string& scratch, size_t mib, int entries,
                      bool withScript) {
    // The seed follows the size, so 100 MiB uses seed 142 and different sizes do not share their
    // contents.
    MakeStoredRom(rom, scratch, mib, entries, 42 + mib, withScript);
}

void MakeSystemPartitionData(const std::string& folder, const std::string& scratch, size_t mib,
                             std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const std::string tree = scratch + "tree/";
    RemoveTree(tree);
    // Only half of the partition is filled, which leaves room for the file system's own
    // structures.
    const size_t fill = mib * kMiB / 2;
    size_t made = 0;
    for (int i = 0; made < fill; ++i) {
        const std::string app = "App" + std::to_string(seed) + "_" + std::to_string(i);
        const std::string path = tree + "system/app/" + app + "/" + app + ".apk";
        MakeFolderTree(tree + "system/app/" + app);
        // Sizes cycle through 1 to 16 MiB and the last file is clipped to what remains. With mib
        // 64 the goal is 32: files of 1 to 7 MiB make 28, and the eighth gets 4 instead of 8.
        const size_t size = std::min<size_t>(fill - made, (1 + static_cast<size_t>(i) % 16) * kMiB);
        if (i % 4 == 0)
            WriteTextFile(path, size, rng);
        else
            WriteRandomFile(path, size, rng);
        made += size;
    }
    WriteText(tree + "system/build.prop",
              "ro.build.version.sdk=29\nro.product.name=bench" + std::to_string(seed) + "\n");
    WriteText(tree + "system/etc/selinux/plat_file_contexts",
              "/system(/.*)?  u:object_r:system_file:s0\n"
              "/system/lib(/.*)?  u:object_r:system_lib_file:s0\n");
    const std::string image = scratch + "system.img";
    MustRun({SystemTool("mke2fs"), "-q", "-F", "-t", "ext4", "-b", "4096", "-d", tree, image,
             std::to_string(mib) + "M"},
            scratch);
    RemoveTree(tree);

    MakeFolderTree(folder);
    block::TransferList whole;
    // The list starts as a single erase over the whole partition, from block 0 up to its block
    // count. It is passed by pointer, so it must live until WriteBackImage returns.
    whole.Commands.push_back({block::TransferCommandKind::Erase,
                              block::RangeSet({{0, mib * kMiB / block::kBlockSize}})});
    block::WriteBackRequest request;
    request.ImagePath = image;
    request.Source = &whole;
    request.ListPath = folder + "system.transfer.list";
    request.DataPath = folder + "system.new.dat.br";
    const bool written = block::WriteBackImage(request).Status == block::ImageStatus::Ok;
    // The result is taken before this, so the large image is removed whether or not the conversion
    // worked.
    RemoveFile(image);
    if (!written) throw BenchFailure("cannot turn " + image + " into a transfer list and brotli data");
}

void MakeBlockRom(const std::string& rom, const std::string& scratch, size_t mib,
                  std::uint64_t seed, const std::string& updateBinary,
                  const std::string& updaterScript) {
    // Kept apart from "tree/" and "system.img", which MakeSystemPartitionData uses in the same
    // scratch folder. Two builds must not share a scratch folder at the same time.
    const std::string pkg = scratch + "pkg/";
    RemoveTree(pkg);
    MakeSystemPartitionData(pkg, scratch, mib, seed);
    WriteText(pkg + "system.patch.dat", "");
    WriteText(pkg + "META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n");
    WriteText(pkg + "META-INF/com/google/android/update-binary", updateBinary);
    WriteText(pkg + "META-INF/com/google/android/updater-script", updaterScript);
    // Stored: the brotli data would not shrink any further.
    const int status =
        RunToEnd({"7za", "a", "-tzip", "-mx0", "-spd", "--", rom, "META-INF", "system.transfer.list",
                  "system.new.dat.br", "system.patch.dat"},
                 pkg);
    RemoveTree(pkg);
    if (status != 0) throw BenchFailure("7za a exited with " + std::to_string(status));
}

// An empty result means both lists agree. The first pass finds missing and resized entries, the
// second finds extra ones, and the text is cut at 2000 characters to keep a failure message
// readable.
std::string EntryDifferences(const Entries& expected, const Entries& found) {
    std::string differences;
    for (const auto& [name, size] : expected) {
        const auto it = found.find(name);
        if (it == found.end())
            differences += "\n  missing " + name;
        else if (it->second != size)
            differences += "\n  size of " + name + ": " + std::to_string(it->second) +
                           ", expected " + std::to_string(size);
    }
    for (const auto& [name, size] : found) {
        if (!expected.count(name)) differences += "\n  unexpected " + name;
    }
    return differences.substr(0, 2000);
}

// The first byte stands in its own literal because a hex escape would also swallow the E that
// follows. The zeros come from a counted string since a literal would end at the first one.
// Together 16 bytes precede the text.
const std::string kUpdaterProgram = std::string("\x7f") + "ELF" + "\x02\x01\x01" +
                                    std::string(9, '\0') + "recovery updater stand-in\n";

// Replaces the last four characters, so the name must end in a dot and three letters:
// "system/app/entry1.apk" becomes "system/app/entry1.odex".
std::string Odex(const std::string& apk) {
    return apk.substr(0, apk.size() - 4) + ".odex";
}

std::string EntryFor(const std::string& package) {
    const std::string name = FileName(package);
    const bool app = name.size() > 4 && name.compare(name.size() - 4, 4, ".apk") == 0;
    return (app ? "system/app/" : "system/lib/") + name;
}

// Removals go first, so a package that lands on a removed name is still expected. Each package is
// given the fixed size that MakeReferenceJob writes, not the size of its file.
Entries Job::Expected(const Entries& source) const {
    Entries out = source;
    for (const auto& r : Removals) {
        out.erase(r);
        out.erase(Odex(r));
    }
    for (const auto& p : Packages) out[EntryFor(p)] = kReferencePackageBytes;
    return out;
}

// Lists an .odex name for each removal whether or not the archive has one, which suits a check
// that none of these names remain.
std::vector<std::string> Job::RemovedNames() const {
    std::vector<std::string> names;
    for (const auto& r : Removals) names.insert(names.end(), {r, Odex(r)});
    return names;
}

Job MakeReferenceJob(const std::string& folder) {
    Job job;
    // The fixed seed gives the added packages the same bytes in each run. The removals below need
    // a ROM from MakeStoredRom with at least 8 entries.
    std::mt19937_64 rng(7);
    for (int i = 0; i < kReferencePackages; ++i) {
        job.Packages.push_back(folder + "Added" + std::to_string(i) + ".apk");
        WriteRandomFile(job.Packages.back(), kReferencePackageBytes, rng);
    }
    // Three applications that have an .odex, as the scan would offer them.
    job.Removals = {"system/app/entry1.apk", "system/app/entry4.apk", "system/app/entry7.apk"};
    return job;
}

// Returns an empty string where /proc/loadavg cannot be read.
std::string LoadAverage() {
    std::string text;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128];
        if (std::fgets(line, sizeof line, f)) text = line;
        std::fclose(f);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace tolvin::bench
