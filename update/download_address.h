#pragma once

#include <cstdint>
#include <string>

namespace tolvin {

// Where a newer build is fetched from.
struct DownloadAddress {
    std::string Host;  // empty: the address was not usable and no request may be made
    std::uint16_t Port = 80;
    std::string Path;  // from the first "/" on; empty when the address has none
};

// Splits "http://host[:port]/path". Only the exact lower-case "http://" prefix is understood;
// anything else (https://, HTTP://, an empty text) leaves the host empty. A port is decimal
// digits alone, 1..65535; any other port text leaves the host empty too.
DownloadAddress ParseDownloadAddress(const std::string& address);

// True when a request may be made for the address: a host and a path were found.
bool IsUsable(const DownloadAddress& address);

// Full path of the downloaded build beside the running executable: "_new" goes before a
// ".exe" ending, or at the end of a name without one (tolvin -> tolvin_new,
// App.exe -> App_new.exe).
std::string NewBuildPathFor(const std::string& executablePath);

}  // namespace tolvin
