#include "update/download_address.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "services/http_client.h"
#include "update/executable_names.h"

namespace tolvin {

namespace {

// A port is written in decimal: "0100" is port 100, never 64, and "0x50" is no port at all.
// Anything but digits alone in 1..65535 makes the whole address unusable rather than sending
// the request somewhere the server never meant.
std::optional<std::uint16_t> DecimalPort(std::string_view text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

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
        const auto port = DecimalPort(firstSegment.substr(colon + 1));
        if (!port) return {};
        result.Port = *port;
    } else {
        result.Host = firstSegment;
    }
    if (slash != std::string::npos) result.Path = rest.substr(slash);
    return result;
}

bool IsUsable(const DownloadAddress& address) {
    // The address comes from the server's answer: what the request could not carry as it is
    // makes it unusable here already, not only when the request is refused.
    return http::SafeHost(address.Host) && address.Port != 0 && !address.Path.empty() &&
           http::SafeForRequest(address.Path);
}

std::string NewBuildPathFor(const std::string& executablePath) {
    return SplitExecutableName(executablePath).WithSuffix("_new");
}

}  // namespace tolvin
