#pragma once

#include <functional>
#include <memory>
#include <string>

#include "services/app_settings.h"
#include "services/http_client.h"
#include "update/update_check.h"

namespace tolvin {

class CVantrelDlg;
class WizardPrompts;

struct StartupUpdateOptions {
    AppSettings Settings;
    // Answers the failure box; unset: the real message box.
    std::shared_ptr<WizardPrompts> Prompts;
    // Empty: the running executable. The newer build is stored beside it.
    std::string ExecutablePath;
    // Empty: the window's temporary folder.
    std::string TempFolder;
    // The update window's pause before its first request.
    int UpdateWindowDelayMs = 3000;
    http::Timeouts Timeouts;
    // Unset: the local time of day.
    std::function<TimeOfDay()> Clock;
};

enum class StartupUpdateOutcome {
    NoConfiguration,       // nothing to read; the caption stays
    UpToDate,              // caption set, no newer build offered
    LeftToPackageManager,  // a newer build is offered, but the program folder takes no file
    NewBuildStarted,       // the verified build runs; the window was closed
    UpdateFailed,          // the failure box was shown; the window was closed
};

// The check on the wizard's start-up timer: asks the update server, sets the caption from the
// answer and, when a newer build is offered, downloads and verifies it in the update window,
// starts it and closes the wizard. Once an update was tried and failed the program does not
// go on with this build: it tells the user and closes.
StartupUpdateOutcome RunStartupUpdateCheck(CVantrelDlg& window,
                                           const StartupUpdateOptions& options);

}  // namespace tolvin
