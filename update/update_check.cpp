#include "update/update_check.h"

#include <cstdint>
#include <ctime>

#include "engine/os/file_ops.h"
#include "update/download_address.h"
#include "update/update_config.h"

namespace tolvin {

namespace {

// The check blocks the window's start, and a configuration is a few short lines.
constexpr long kConfigurationTotalSeconds = 30;
constexpr std::int64_t kConfigurationMaxBytes = 64 * 1024;

}  // namespace

TimeOfDay LocalTimeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec};
}

UpdateCheckResult RunUpdateCheck(const AppSettings& settings, const std::string& tempFolder,
                                 const TimeOfDay& now, const http::Timeouts& timeouts) {
    UpdateCheckResult result;
    const HostAndPort server = SplitHostAndPort(settings.UpdateServerHost);
    if (server.Host.empty()) return result;

    // Without a private folder the answer would have to go where others could plant one.
    if (tempFolder.empty()) return result;
    const std::string configFile = tempFolder + kUpdateConfigFileName;
    http::Timeouts bounds = timeouts;
    bounds.TotalSeconds = http::TighterLimit(bounds.TotalSeconds, kConfigurationTotalSeconds);
    bounds.MaxBodyBytes = http::TighterLimit(bounds.MaxBodyBytes, kConfigurationMaxBytes);
    // The result does not matter: the file decides, and an earlier answer may still be there.
    const bool fetched =
        http::HttpGetToFile(server.Host, UpdateQueryPath(now.Hour, now.Minute, now.Second),
                            configFile, {}, server.Port, bounds);
    if (GetFileSizeOrZero(configFile) == 0) return result;

    const UpdateConfig config = ReadUpdateConfig(configFile);
    result.ConfigurationRead = true;
    result.Caption = config.Title;
    result.UpdateOffered = OffersNewerBuild(config);
    result.DownFile = config.DownFile;
    result.OfferedVersion = config.Version;
    result.FetchedNow = fetched;
    return result;
}

DownloadHopeless WhyDownloadIsHopeless(const UpdateCheckResult& check,
                                       const AppSettings& settings) {
    if (settings.UpdatePublicKey.empty()) return DownloadHopeless::NoTrustedKey;
    if (!check.FetchedNow) return DownloadHopeless::StaleAnswer;
    if (!IsUsable(ParseDownloadAddress(check.DownFile))) return DownloadHopeless::UnusableAddress;
    return DownloadHopeless::No;
}

}  // namespace tolvin
