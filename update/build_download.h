#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "http_client.h"

namespace tolvin {

struct BuildDownloadCallbacks {
    // Called once the server has announced the build's length in bytes.
    std::function<void(std::int32_t length)> LengthKnown;
    // Called after each stored piece with the bytes stored so far.
    http::ProgressCallback Progress;
};

// Fetches the newer build from downFile ("http://host[:port]/path") into targetFile, then its
// minisign signature from downFile + ".minisig", and checks it against trustedKey. True only
// for a verified file, which is then made executable. A file that fails the check is deleted;
// a download that breaks off leaves its part behind, never to be started. With no trusted key
// or an unusable address no request is made at all.
bool DownloadVerifiedBuild(const std::string& downFile, const std::string& targetFile,
                           const std::string& trustedKey, const BuildDownloadCallbacks& callbacks,
                           const http::Timeouts& timeouts = {});

// False when the folder of targetFile cannot be written, as for a system-wide install that the
// package manager keeps up to date.
bool CanStoreNewBuild(const std::string& targetFile);

}  // namespace tolvin
