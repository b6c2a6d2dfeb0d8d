#include "engine/archive/rom_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/archive/archive_listing.h"
#include "engine/archive/listing_rules.h"

namespace tolvin {

namespace {

// The system's words for why a file cannot be read ("Permission denied"), or nothing when it
// can. Non-blocking, so a FIFO given as a ROM cannot hold the check.
std::optional<std::string> WhyUnreadable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    return std::error_code(errno, std::system_category()).message();
}

std::string JoinedErrors(const std::vector<std::string>& errors, long exitCode) {
    std::string text;
    for (const auto& error : errors) text += (text.empty() ? "" : "; ") + error;
    return text.empty() ? "exit code " + std::to_string(exitCode) : text;
}

}  // namespace

RomCheck CheckRomPackage(const Workspace& workspace, const std::string& romPath, StopSignal* stop,
                         RomContents* contents, std::string* reason) {
    // The archiver resolves a relative path in its working folder; so does this look.
    const std::string& folder = workspace.SystemFolder;
    const bool relative = !romPath.empty() && romPath.front() != '/' && !folder.empty();
    const std::string path =
        relative ? folder + (folder.back() == '/' ? "" : "/") + romPath : romPath;
    if (auto why = WhyUnreadable(path)) {
        if (reason) *reason = std::move(*why);
        return RomCheck::Unreadable;
    }
    bool manifest = false;
    const auto listing = ListArchive(
        workspace, romPath,
        [&manifest, contents](const ArchiveEntry& entry) {
            if (!entry.IsFolder && IsManifestEntry(entry.Path)) manifest = true;
            if (contents) contents->Add(entry);
        },
        stop);
    if (listing.Run.Stopped) return RomCheck::Stopped;
    if (!listing.Run.Started) return RomCheck::ArchiverMissing;
    if (!listing.Opened) return RomCheck::NotAnArchive;
    if (!listing.Complete()) {
        if (reason) *reason = JoinedErrors(listing.Header.Errors, listing.Run.ExitCode);
        return RomCheck::Damaged;
    }
    return manifest ? RomCheck::Supported : RomCheck::NotSupported;
}

}  // namespace tolvin
