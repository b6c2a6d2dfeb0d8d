#include "engine/rom/native_libs.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/archive/archive_reading.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/job_events.h"
#include "engine/rom/rom_abis.h"

namespace tolvin {

namespace {

constexpr std::string_view kLibraryFolder = "lib/";

// The names the package manager unpacks from a package: "lib*.so" of safe characters.
bool IsLibraryName(std::string_view name) {
    if (name.size() <= 6 || name.substr(0, 3) != "lib" || name.substr(name.size() - 3) != ".so") {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '+' || c == '-';
    });
}

bool IsLinkEntry(const ArchiveEntry& entry) {
    // A Unix link in a zip lists its mode as "lrwxrwxrwx".
    return entry.Attributes.find(" l") != std::string::npos || entry.Attributes.rfind("l", 0) == 0;
}

bool IsAbiName(std::string_view abi) {
    return !abi.empty() && abi != "." && abi != ".." && abi.find('/') == std::string_view::npos;
}

// A regular file of the expected size, not a link the archiver was made to create.
bool IsExtractedFile(const std::string& path, std::uint64_t size) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) == size;
}

long ReportedExitCode(const RunResult& run) {
    return run.Started ? run.ExitCode : -1;
}

}  // namespace

LibrariesByAbi FindPackagedLibraries(const std::vector<ArchiveEntry>& packageEntries) {
    LibrariesByAbi libraries;
    for (const auto& entry : packageEntries) {
        const std::string_view path = entry.Path;
        if (entry.IsFolder || entry.Encrypted || IsLinkEntry(entry) || !entry.Size ||
            path.substr(0, kLibraryFolder.size()) != kLibraryFolder) {
            continue;
        }
        const auto rest = path.substr(kLibraryFolder.size());
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) continue;
        const auto abi = rest.substr(0, slash);
        const auto name = rest.substr(slash + 1);
        if (!IsAbiName(abi) || !IsLibraryName(name)) continue;
        libraries[std::string(abi)].push_back({entry.Path, std::string(name), *entry.Size});
    }
    return libraries;
}

std::optional<std::string> ChooseLibraryAbi(const LibrariesByAbi& libraries, bool romIsX86) {
    static const std::vector<std::string> kArm = {"armeabi-v7a", "armeabi"};
    static const std::vector<std::string> kX86 = {"x86", "armeabi-v7a", "armeabi"};
    for (const auto& abi : romIsX86 ? kX86 : kArm) {
        if (libraries.count(abi)) return abi;
    }
    return std::nullopt;
}

bool RomIsX86(const RomContents& rom, std::optional<std::string_view> buildProp) {
    if (buildProp) {
        if (auto abi = BuildProperty(*buildProp, "ro.product.cpu.abi")) {
            return abi->rfind("x86", 0) == 0;
        }
    }
    return rom.HasFile("system/lib/libhoudini.so") || rom.HasFolder("system/lib/arm");
}

NativeLibraries::NativeLibraries(const Workspace& workspace, std::string workFolder)
    : workspace_(workspace), workFolder_(std::move(workFolder)) {}

void NativeLibraries::Inspect(const std::vector<std::string>& stagedPackages, StopSignal* stop) {
    for (const auto& path : stagedPackages) {
        if (stop && stop->StopRequested()) return;
        const auto entries = ListAllEntries(workspace_, path, stop);
        if (!entries) continue;
        auto libraries = FindPackagedLibraries(*entries);
        if (libraries.empty()) continue;
        packages_.push_back({path, FileNamePart(path), std::move(libraries), {}, {}});
    }
}

bool NativeLibraries::DependsOnRomAbi() const {
    return std::any_of(packages_.begin(), packages_.end(),
                       [](const Package& package) { return package.Libraries.count("x86") > 0; });
}

std::optional<std::string> NativeLibraries::Extract(Package& package, const std::string& abi,
                                                    long& exitCode, StopSignal* stop) {
    if (auto done = package.Extracted.find(abi); done != package.Extracted.end()) {
        return done->second;
    }
    if (auto failed = package.Failed.find(abi); failed != package.Failed.end()) {
        exitCode = failed->second;
        return std::nullopt;
    }
    // A fresh folder each time: the archiver writes by file name only, and nothing of another
    // package may be taken for this one's.
    MakeFolder(workFolder_);
    const std::string folder = workFolder_ + std::to_string(++extractions_) + "/";
    std::vector<std::string> entries;
    for (const auto& library : package.Libraries.at(abi)) entries.push_back(library.Entry);
    RunResult run{};
    if (MakeFolder(folder)) run = ExtractEntries(workspace_, package.Path, folder, entries, stop);
    bool complete = run.Succeeded();
    for (const auto& library : package.Libraries.at(abi)) {
        complete = complete && IsExtractedFile(folder + library.Name, library.Size);
    }
    if (!complete) {
        if (run.Stopped) return std::nullopt;  // a stop says nothing about the package
        exitCode = run.Succeeded() ? 0 : ReportedExitCode(run);
        package.Failed[abi] = exitCode;
        RemoveTree(folder);
        return std::nullopt;
    }
    package.Extracted[abi] = folder;
    return folder;
}

std::vector<std::string> NativeLibraries::StageFor(
    bool romIsX86, const std::string& libFolder,
    const std::function<bool(const std::string&)>& romHas, JobEventSink& sink, StopSignal* stop) {
    std::vector<std::string> placed;
    for (auto& package : packages_) {
        if (stop && stop->StopRequested()) break;
        const auto abi = ChooseLibraryAbi(package.Libraries, romIsX86);
        if (!abi) {
            std::vector<std::string> abis;
            for (const auto& [name, libraries] : package.Libraries) abis.push_back(name);
            sink.Report({.Kind = JobEventKind::LibrariesUnsuitable,
                         .Subject = package.FileName,
                         .Items = abis});
            continue;
        }
        long exitCode = 0;
        const auto folder = Extract(package, *abi, exitCode, stop);
        if (!folder) {
            if (stop && stop->StopRequested()) break;
            sink.Report({.Kind = JobEventKind::LibrariesNotExtracted,
                         .Subject = package.FileName,
                         .ExitCode = exitCode});
            continue;
        }
        MakeFolderTree(libFolder);
        std::vector<std::string> names;
        bool copyFailed = false;
        for (const auto& library : package.Libraries.at(*abi)) {
            const std::string target = libFolder + library.Name;
            if (romHas && romHas(library.Name)) {
                sink.Report({.Kind = JobEventKind::LibraryKeptFromRom,
                             .Subject = "system/lib/" + library.Name,
                             .Detail = package.FileName});
                continue;
            }
            struct stat info {};
            if (::lstat(target.c_str(), &info) == 0) {
                sink.Report({.Kind = JobEventKind::LibraryNameTaken,
                             .Subject = library.Name,
                             .Detail = package.FileName});
                continue;
            }
            if (!CopyFileTo(*folder + library.Name, target, stop)) {
                copyFailed = true;
                continue;
            }
            placed.push_back(target);
            names.push_back(library.Name);
        }
        if (copyFailed && !(stop && stop->StopRequested())) {
            sink.Report({.Kind = JobEventKind::LibrariesNotExtracted,
                         .Subject = package.FileName,
                         .ExitCode = 0});
        }
        if (!names.empty()) {
            sink.Report({.Kind = JobEventKind::LibrariesStaged,
                         .Subject = package.FileName,
                         .Items = names,
                         .Detail = *abi});
        }
    }
    return placed;
}

}  // namespace tolvin
