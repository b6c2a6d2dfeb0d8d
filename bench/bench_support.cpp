#include "bench/bench_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/os/file_ops.h"

namespace tolvin::bench {

pid_t Start(const Args& args, const std::string& folder, int outputFd, int errorFd, bool ownGroup) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (ownGroup) setpgid(0, 0);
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

int ExitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

int RunToEnd(const Args& args, const std::string& folder) {
    const pid_t pid = Start(args, folder, -1);
    int status = 0;
    waitpid(pid, &status, 0);
    return ExitStatus(status);
}

}  // namespace

Entries ListEntries(const std::string& archive) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw BenchFailure("no pipe");
    const pid_t pid = Start({"7za", "l", "-slt", "--", archive}, "/", pipeFds[1]);
    close(pipeFds[1]);
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (ExitStatus(status) != 0) throw BenchFailure("7za cannot list " + archive);

    // Records follow the "----------" line; each starts with "Path = ".
    Entries entries;
    const size_t body = text.find("\n----------\n");
    if (body == std::string::npos) return entries;
    std::string path;
    bool folder = false;
    unsigned long long size = 0;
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
    if (std::fclose(f) != 0) throw BenchFailure("cannot write " + path);
}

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
        MakeFolderTree(tree + "META-INF/com/google/android");
        if (!WriteWholeFile(tree + "META-INF/com/google/android/updater-script",
                            "ui_print(\"Installing system\");\n"
                            "mount(\"ext4\", \"EMMC\", \"/dev/block/bootdevice/by-name/system\", "
                            "\"/system\");\n"
                            "package_extract_dir(\"system\", \"/system\");\n"
                            "unmount(\"/system\");\n"))
            throw BenchFailure("cannot write the updater-script in " + tree);
    }
    const size_t each = mib * kMiB / static_cast<size_t>(entries);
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
