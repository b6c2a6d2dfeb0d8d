#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "services/http_client.h"

namespace tolvin {

struct BuildDownloadCallbacks {
    // Called once the server has announced the build's length in bytes.
    std::function<void(std::int32_t length)> LengthKnown;
    // Called with the bytes stored so far as the build arrives, at most about 20 times a
    // second, and once more with the final total when the last pieces were held back.
    http::ProgressCallback Progress;
};

// Fetches the newer build the configuration offered as offeredVersion from downFile
// ("http://host[:port]/path"), at most as many bytes as the server announced, then its
// minisign signature from downFile + ".minisig", and checks it against trustedKey and the
// offered version (see TrustedCommentNamesBuild). Both are fetched under temporary names
// beside targetFile; only a verified build is made executable and renamed to targetFile.
// On any failure both temporary files are removed and targetFile is left as it was. With no
// trusted key, no newer version or an unusable address no request is made at all.
bool DownloadVerifiedBuild(const std::string& downFile, int offeredVersion,
                           const std::string& targetFile, const std::string& trustedKey,
                           const BuildDownloadCallbacks& callbacks,
                           const http::Timeouts& timeouts = {});

// False when the folder of targetFile cannot be written, as for a system-wide install that the
// package manager keeps up to date.
bool CanStoreNewBuild(const std::string& targetFile);

}  // namespace tolvin
