#pragma once

#include <cstddef>
#include <string>

#include "config/build_info.h"

namespace tolvin {

// The number of this build. Only a served Version above it offers an update.
inline constexpr int kBuiltInVersion = build_info::kUpdateVersion;

// Longest Title or DownFile value taken from the configuration; longer ones are cut.
constexpr std::size_t kUpdateConfigValueMaxChars = 1023;

// The configuration file's name inside the temporary folder.
inline constexpr const char* kUpdateConfigFileName = "qlxconfig.ini";

// "/qlxconfig.php?" + hour (no leading zero), minute and second (two digits each). The time
// of day keeps caches between us and the server from answering an old configuration.
std::string UpdateQueryPath(int hour, int minute, int second);

// What the update server's answer says, read from section System.
struct UpdateConfig {
    std::string Title;     // new window caption; empty when missing
    std::string DownFile;  // address of the newer build; empty when missing
    int Version = 0;       // number of the newest build; 0 when missing or not a number
};

UpdateConfig ReadUpdateConfig(const std::string& iniFile);

// True when the configuration offers a build newer than this one.
bool OffersNewerBuild(const UpdateConfig& config);

}  // namespace tolvin
