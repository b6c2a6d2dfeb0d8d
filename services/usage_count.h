#pragma once

#include <string>

#include "services/app_settings.h"

namespace tolvin {

// The login name of the user running the program ("" when unknown).
std::string CurrentUserName();

// Posts "UserName=" + UrlEncode(userName) to "/api/vantrelcount.php" on the update server.
// Does nothing when the host is empty or counting is off. The result is not looked at.
void SendUsageCount(const AppSettings& settings, const std::string& userName);

}  // namespace tolvin
