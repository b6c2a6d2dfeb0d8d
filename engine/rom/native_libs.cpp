/*
 * Finds the native libraries in a package's listing and unpacks them one ABI at a time.
 * FindPackagedLibraries filters the listing into records per ABI, and Extract takes one ABI's
 * records, hands their entry paths to the archiver and checks the resulting files against the
 * recorded names and sizes. Extract remembers finished folders and failures by package and ABI, so
 * a repeated request does not run the archiver again.
 */
#include "engine/rom/native_libs.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/archive/archive_reading.h"
#include "engine/os/file_ops.h"

namespace tolvin {

namespace {

constexpr std::string_view kLibraryFolder = "lib/";

// The names the package manager unpacks from a package: "lib*.so" of safe characters.
bool IsLibraryName(std::string_view name) {
    // The bare name "lib.so" is exactly 6 characters, so at least one character must stand between
    // prefix and suffix.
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

// The name must be a single real path component, so "lib//libx.so" and "lib/../libx.so" yield no
// ABI.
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
        // An entry without a listed size is skipped too, as Extract compares each unpacked file
        // with that size.
        if (entry.IsFolder || entry.Encrypted || IsLinkEntry(entry) || !entry.Size ||
            path.substr(0, kLibraryFolder.size()) != kLibraryFolder) {
            continue;
        }
        const auto rest = path.substr(kLibraryFolder.size());
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) continue;
        const auto abi = rest.substr(0, slash);
        // Only the first slash splits, so "lib/x86/sub/liba.so" gives the name "sub/liba.so",
        // which IsLibraryName rejects for its slash.
        const auto name = rest.substr(slash + 1);
        if (!IsAbiName(abi) || !IsLibraryName(name)) continue;
        libraries[std::string(abi)].push_back(
            {entry.Path, std::string(name), *entry.Size, entry.Method == "Store"});
    }
    return libraries;
}

LibraryExtractor::LibraryExtractor(const Workspace& workspace, std::string workFolder)
    : workspace_(workspace), workFolder_(std::move(workFolder)) {}

std::optional<std::string> LibraryExtractor::Extract(const std::string& package,
                                                     const std::vector<PackagedLibrary>& libraries,
                                                     const std::string& abi, long& exitCode,
                                                     StopSignal* stop) {
    // The key leaves out the library list, so callers must pass the same list for a given package
    // and ABI.
    const auto key = std::make_pair(package, abi);
    if (auto done = extracted_.find(key); done != extracted_.end()) return done->second;
    if (auto failed = failed_.find(key); failed != failed_.end()) {
        exitCode = failed->second;
        return std::nullopt;
    }
    // A fresh folder each time: the archiver writes by file name only, and nothing of another
    // package may be taken for this one's.
    MakeFolderTree(workFolder_);
    // The counter rises on failed attempts too, so a later extraction never reuses their number.
    const std::string folder = workFolder_ + std::to_string(++extractions_) + "/";
    std::vector<std::string> entries;
    for (const auto& library : libraries) entries.push_back(library.Entry);
    RunResult run{};
    if (MakeFolder(folder)) run = ExtractEntries(workspace_, package, folder, entries, stop);
    bool complete = run.Succeeded();
    for (const auto& library : libraries) {
        // One missing, linked or wrongly sized file makes the whole set incomplete, and the folder
        // is then removed.
        complete = complete && IsExtractedFile(folder + library.Name, library.Size);
    }
    if (!complete) {
        RemoveTree(folder);
        // Returning before failed_ is written lets a later call try again; exitCode keeps the
        // caller's value.
        if (run.Stopped) return std::nullopt;  // a stop says nothing about the package
        exitCode = run.Succeeded() ? 0 : ReportedExitCode(run);
        failed_[key] = exitCode;
        return std::nullopt;
    }
    extracted_[key] = folder;
    return folder;
}

}  // namespace tolvin
