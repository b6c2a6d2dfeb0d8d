/*
 * Finds the login name of the user and posts it as a form field to the update server, if the
 * settings allow it, under short time bounds and with a way to cancel.
 */
#include "services/usage_count.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "services/http_client.h"

namespace tolvin {

namespace {

constexpr const char* kUsageCountPath = "/api/vantrelcount.php";

}  // namespace

std::string CurrentUserName() {
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no size, so a fixed one is used.
    if (bufferSize <= 0) bufferSize = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and then leaves found null, so both are
    // tested before the environment is tried. The name points into buffer; returning it as a
    // string copies it in time.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr && *found->pw_name != '\0')
        return found->pw_name;
    for (const char* variable : {"USER", "LOGNAME"}) {
        if (const char* name = std::getenv(variable); name != nullptr && *name != '\0') return name;
    }
    return {};
}

http::Timeouts UsageCountTimeouts() {
    http::Timeouts timeouts;
    timeouts.ConnectSeconds = 3;
    timeouts.StallSeconds = 3;
    timeouts.TotalSeconds = 4;
    return timeouts;
}

void SendUsageCount(const AppSettings& settings, const std::string& userName,
                    std::function<bool()> cancelled) {
    if (!settings.SendUsageCount || settings.UpdateServerHost.empty()) return;
    const HostAndPort server = SplitHostAndPort(settings.UpdateServerHost);
    if (server.Host.empty()) return;
    http::Timeouts timeouts = UsageCountTimeouts();
    timeouts.Cancelled = std::move(cancelled);
    http::HttpPostForm(server.Host, kUsageCountPath, "UserName=" + http::UrlEncode(userName),
                       server.Port, timeouts);
}

}  // namespace tolvin
