#pragma once

#include <functional>
#include <memory>
#include <string>

#include "services/app_settings.h"
#include "services/http_client.h"
#include "update/update_check.h"

namespace tolvin {

class UpdateCheckHost;
class WizardPrompts;

struct StartupUpdateOptions {
    AppSettings Settings;
    // Answers the failure box; unset: the real message box.
    std::shared_ptr<WizardPrompts> Prompts;
    // Empty: the running executable. The newer build is stored beside it.
    std::string ExecutablePath;
    // Where the configuration is kept: the window's temporary folder. Empty: nothing is asked.
    std::string TempFolder;
    // The update window's pause before its first request.
    int UpdateWindowDelayMs = 3000;
    http::Timeouts Timeouts;
    // Unset: the local time of day.
    std::function<TimeOfDay()> Clock;
};

enum class StartupUpdateOutcome {
    NoConfiguration,        // nothing to read; the caption stays
    UpToDate,               // caption set, no newer build offered
    LeftToPackageManager,   // a newer build is offered, but the program folder takes no file
    DownloadCannotSucceed,  // a newer build is offered that could never be fetched and
                            // verified (see WhyDownloadIsHopeless): no download window
    NewBuildStarted,        // the verified build runs; the window was closed
    UpdateFailed,           // the download failed: the failure box was shown, the program goes on
};

using StartupUpdateFinished = std::function<void(StartupUpdateOutcome outcome)>;

// The check on the wizard's start-up timer. The server is asked on a worker thread and this
// returns at once: the window stays responsive while its steps wait for the answer. When the
// answer arrives, on the window's thread, it sets the caption and, when a newer build is
// offered, downloads and verifies it in the update window, starts it and closes the window.
// An offer that cannot succeed opens no download window, and a download that failed is told
// in its box: either way the user goes on with the build they have. finished, when set, is
// told the outcome; it is not called when the window closed before the answer came (the
// answer is then dropped unread).
void StartStartupUpdateCheck(UpdateCheckHost& host, StartupUpdateOptions options,
                             StartupUpdateFinished finished = {});

}  // namespace tolvin
