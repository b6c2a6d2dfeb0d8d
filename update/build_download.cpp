#include "update/build_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "update/download_address.h"
#include "engine/file_ops.h"
#include "engine/path_rules.h"
#include "update/signature.h"
#include "update/update_config.h"

namespace tolvin {

namespace {

constexpr const char* kSignatureSuffix = ".minisig";

// The length query and the signature are small and fetched while the user waits; the build
// itself has no overall limit, since a large build on a slow line must be able to finish.
constexpr long kSmallFetchTotalSeconds = 30;
constexpr std::int64_t kSignatureMaxBytes = 16 * 1024;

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
    if (!http::HttpGetToFile(address.Host, address.Path, build.Path(), callbacks.Progress,
                             address.Port, buildFetch)) {
        return false;
    }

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
