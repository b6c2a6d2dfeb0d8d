#include "update/download_address.h"

#include <cstdlib>

#include "services/http_client.h"
#include "update/executable_names.h"

namespace tolvin {

DownloadAddress ParseDownloadAddress(const std::string& address) {
    DownloadAddress result;
    static constexpr std::string_view kScheme = "http://";
    if (address.compare(0, kScheme.size(), kScheme) != 0) return result;

    const std::string rest = address.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    const std::string firstSegment = rest.substr(0, slash);
    const std::size_t colon = firstSegment.find(':');
    if (colon != std::string::npos && colon != 0) {
        result.Host = firstSegment.substr(0, colon);
        const std::string portText = firstSegment.substr(colon + 1);
        // The old clients read the port this way; keep their reading of 0x.. and 0.. ports.
        result.Port = static_cast<std::uint16_t>(std::strtol(portText.c_str(), nullptr, 0));
    } else {
        result.Host = firstSegment;
    }
    if (slash != std::string::npos) result.Path = rest.substr(slash);
    return result;
}

bool IsUsable(const DownloadAddress& address) {
    // The address comes from the server's answer: what the request could not carry as it is
    // makes it unusable here already, not only when the request is refused.
    return http::SafeHost(address.Host) && !address.Path.empty() &&
           http::SafeForRequest(address.Path);
}

std::string NewBuildPathFor(const std::string& executablePath) {
    return SplitExecutableName(executablePath).WithSuffix("_new");
}

}  // namespace tolvin
