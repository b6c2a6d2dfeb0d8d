#include "update/build_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "update/download_address.h"
#include "update/signature.h"
#include "update/update_config.h"

namespace tolvin {

namespace {

constexpr const char* kSignatureSuffix = ".minisig";

// The length query and the signature are small and fetched while the user waits; the build
// itself has no overall limit, since a large build on a slow line must be able to finish.
constexpr long kSmallFetchTotalSeconds = 30;
constexpr std::int64_t kSignatureMaxBytes = 16 * 1024;

// The body arrives in pieces of 1 KiB; each report becomes an event for the window, which
// would then spend its time repainting a bar no eye can follow. About 20 reports a second are
// as smooth as the eye sees.
constexpr std::chrono::milliseconds kProgressInterval{50};

// Passes on the running total at most once per interval, timed on the steady clock so a
// change of the wall clock neither floods nor silences it. Finish passes on the last total
// if it was held back, so the bar always ends where the download did.
class ProgressThrottle {
public:
    explicit ProgressThrottle(const http::ProgressCallback& forward) : forward_(forward) {}

    void Report(std::int64_t stored) {
        if (!forward_) return;
        const auto now = std::chrono::steady_clock::now();
        if (lastSent_ && now - *lastSent_ < kProgressInterval) {
            held_ = stored;
            return;
        }
        Send(stored, now);
    }

    void Finish() {
        if (held_) Send(*held_, std::chrono::steady_clock::now());
    }

private:
    void Send(std::int64_t stored, std::chrono::steady_clock::time_point now) {
        held_.reset();
        lastSent_ = now;
        forward_(stored);
    }

    const http::ProgressCallback& forward_;
    std::optional<std::chrono::steady_clock::time_point> lastSent_;
    std::optional<std::int64_t> held_;
};

// A file made with mode 0600 under a hidden, unique name beside the given path, so the final
// rename stays on one file system. Removed when it goes out of scope, unless moved into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& beside)
        : path_(FolderPart(beside) + "." + FileNamePart(beside) + ".XXXXXX") {
        fd_ = mkstemp(path_.data());
        if (fd_ < 0) path_.clear();
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool Created() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    // Makes the file executable, puts it on the disk and renames it over target. Whatever
    // stood under target before is replaced in one step, never half-written.
    bool MoveExecutableTo(const std::string& target) {
        if (fchmod(fd_, 0755) != 0 || fsync(fd_) != 0 ||
            std::rename(path_.c_str(), target.c_str()) != 0) {
            return false;
        }
        path_.clear();
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

bool DownloadVerifiedBuild(const std::string& downFile, int offeredVersion,
                           const std::string& targetFile, const std::string& trustedKey,
                           const BuildDownloadCallbacks& callbacks,
                           const http::Timeouts& timeouts) {
    // Without a key nothing could ever be verified, and only a build newer than this one is
    // ever taken: there is no point in fetching otherwise.
    if (trustedKey.empty() || offeredVersion <= kBuiltInVersion) return false;
    const DownloadAddress address = ParseDownloadAddress(downFile);
    if (!IsUsable(address)) return false;

    http::Timeouts smallFetch = timeouts;
    smallFetch.TotalSeconds = http::TighterLimit(timeouts.TotalSeconds, kSmallFetchTotalSeconds);
    const std::int32_t length =
        http::HttpQueryContentLength(address.Host, address.Path, address.Port, smallFetch);
    // A negative length announces nothing the body could be held to.
    if (length <= 0) return false;
    if (callbacks.LengthKnown) callbacks.LengthKnown(length);

    // The build lives under a temporary name until it is verified: the "_new" name only ever
    // holds a verified build, never a part or a file that failed the check.
    TemporaryFile build(targetFile);
    if (!build.Created()) return false;
    http::Timeouts buildFetch = timeouts;
    buildFetch.MaxBodyBytes = http::TighterLimit<std::int64_t>(timeouts.MaxBodyBytes, length);
    ProgressThrottle progress(callbacks.Progress);
    const bool stored = http::HttpGetToFile(
        address.Host, address.Path, build.Path(),
        [&progress](std::int64_t storedSoFar) { progress.Report(storedSoFar); }, address.Port,
        buildFetch);
    progress.Finish();
    if (!stored) return false;

    const TemporaryFile signature(targetFile + kSignatureSuffix);
    if (!signature.Created()) return false;
    http::Timeouts signatureFetch = smallFetch;
    signatureFetch.MaxBodyBytes = http::TighterLimit(timeouts.MaxBodyBytes, kSignatureMaxBytes);
    if (!http::HttpGetToFile(address.Host, address.Path + kSignatureSuffix, signature.Path(), {},
                             address.Port, signatureFetch) ||
        !VerifyBuildSignature(build.Path(), signature.Path(), trustedKey, offeredVersion)) {
        return false;
    }
    return build.MoveExecutableTo(targetFile);
}

bool CanStoreNewBuild(const std::string& targetFile) {
    return CanCreateFilesIn(FolderPart(targetFile));
}

}  // namespace tolvin
