#pragma once

#include <string>

#include "services/app_settings.h"
#include "services/http_client.h"

namespace tolvin {

struct TimeOfDay {
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

TimeOfDay LocalTimeOfDay();

// What the start-up check found out; the window acts on it.
struct UpdateCheckResult {
    bool ConfigurationRead = false;  // a non-empty configuration was there: set Caption
    std::string Caption;             // may be empty, and is set all the same
    bool UpdateOffered = false;      // a newer build than this one is offered
    std::string DownFile;            // where it is offered
    int OfferedVersion = 0;          // the Version it is offered as; its signature must name it
    bool FetchedNow = false;         // the answer came from the server at this start, not
                                     // from an earlier start's file
};

// Why an offered build is not worth trying to download, or nothing when it is.
enum class DownloadHopeless {
    No,
    NoTrustedKey,     // nothing could be verified, so nothing would ever be started
    StaleAnswer,      // the server did not answer now; its old offer cannot be fetched either
    UnusableAddress,  // not a plain "http://host/path" address
};

// Decides before any window opens: an update that cannot succeed must never stand between the
// user and the program they have.
DownloadHopeless WhyDownloadIsHopeless(const UpdateCheckResult& check, const AppSettings& settings);

// Fetches the update configuration from the update server into tempFolder + "qlxconfig.ini"
// and reads whatever that file holds afterwards: when the fetch fails, an earlier answer still
// counts. With no update server configured nothing is asked and nothing is read.
UpdateCheckResult RunUpdateCheck(const AppSettings& settings, const std::string& tempFolder,
                                 const TimeOfDay& now, const http::Timeouts& timeouts = {});

}  // namespace tolvin
