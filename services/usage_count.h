#pragma once

#include <functional>
#include <string>

#include "services/app_settings.h"
#include "services/http_client.h"

namespace tolvin {

// The login name of the user running the program ("" when unknown).
std::string CurrentUserName();

// Posts "UserName=" + UrlEncode(userName) to "/api/vantrelcount.php" on the update server.
// Does nothing when the host is empty or counting is off. The result is not looked at. It is
// a courtesy to the publisher, so it never holds up the end of a job for long: a few seconds
// at most, and at once when cancelled says so (a closed window, Ctrl-C).
void SendUsageCount(const AppSettings& settings, const std::string& userName,
                    std::function<bool()> cancelled = {});

// The bounds of that exchange.
http::Timeouts UsageCountTimeouts();

}  // namespace tolvin
