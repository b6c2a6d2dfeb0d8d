/*
 * Builds the query for the update configuration, reads the answer from its ini file and compares
 * the version it offers with this build's.
 */
#include "update/update_config.h"

#include <cstdio>

#include "services/ini_reader.h"

namespace tolvin {

std::string UpdateQueryPath(int hour, int minute, int second) {
    char timeOfDay[32];
    // 9:05:07 becomes "90507"; the padding keeps 1:11:01 and 11:01:01 apart.
    std::snprintf(timeOfDay, sizeof timeOfDay, "%d%.2d%.2d", hour, minute, second);
    return std::string("/qlxconfig.php?") + timeOfDay;
}

UpdateConfig ReadUpdateConfig(const std::string& iniFile) {
    const IniFile ini = IniFile::FromFile(iniFile);
    UpdateConfig config;
    config.Title = ini.ReadString("System", "Title", "", kUpdateConfigValueMaxChars);
    config.DownFile = ini.ReadString("System", "DownFile", "", kUpdateConfigValueMaxChars);
    config.Version = ini.ReadInt("System", "Version", 0);
    return config;
}

bool OffersNewerBuild(const UpdateConfig& config) {
    // Strictly greater, so a server naming the running version offers nothing.
    return config.Version > kBuiltInVersion;
}

}  // namespace tolvin
