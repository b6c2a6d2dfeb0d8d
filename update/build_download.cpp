#include "build_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "download_address.h"
#include "file_ops.h"
#include "path_rules.h"
#include "signature.h"

namespace tolvin {

namespace {

constexpr const char* kSignatureSuffix = ".minisig";

bool VerifyDownloadedBuild(const DownloadAddress& address, const std::string& targetFile,
                           const std::string& trustedKey, const http::Timeouts& timeouts) {
    const std::string signatureFile = targetFile + kSignatureSuffix;
    const bool verified = http::HttpGetToFile(address.Host, address.Path + kSignatureSuffix,
                                              signatureFile, {}, address.Port, timeouts) &&
                          VerifyMinisignSignature(targetFile, signatureFile, trustedKey);
    RemoveFile(signatureFile);
    return verified && chmod(targetFile.c_str(), 0755) == 0;
}

}  // namespace

bool DownloadVerifiedBuild(const std::string& downFile, const std::string& targetFile,
                           const std::string& trustedKey, const BuildDownloadCallbacks& callbacks,
                           const http::Timeouts& timeouts) {
    // Without a key nothing could ever be verified, so there is no point in fetching.
    if (trustedKey.empty()) return false;
    const DownloadAddress address = ParseDownloadAddress(downFile);
    if (!IsUsable(address)) return false;

    const std::int32_t length =
        http::HttpQueryContentLength(address.Host, address.Path, address.Port, timeouts);
    if (length == 0) return false;
    if (callbacks.LengthKnown) callbacks.LengthKnown(length);

    if (!http::HttpGetToFile(address.Host, address.Path, targetFile, callbacks.Progress,
                             address.Port, timeouts)) {
        return false;
    }
    if (!VerifyDownloadedBuild(address, targetFile, trustedKey, timeouts)) {
        RemoveFile(targetFile);
        return false;
    }
    return true;
}

bool CanStoreNewBuild(const std::string& targetFile) {
    return CanCreateFilesIn(FolderPart(targetFile));
}

}  // namespace tolvin
