#pragma once

#include <cstdint>
#include <string>

namespace tolvin {

// The few settings of the program, from $XDG_CONFIG_HOME/Halvo/tolvin.conf, section [General].
struct AppSettings {
    std::string UpdateServerHost;  // "host" or "host:port"; empty: no update check, no count
    std::string ArchiverPath;      // empty: "7za" on PATH
    std::string UpdatePublicKey;   // minisign public key line; empty: never download a build
    bool SendUsageCount = true;
    int ParallelRoms = 0;  // ROMs a job works on at once, as the window starts; 0: one per core
};

std::string SettingsFilePath();
AppSettings LoadAppSettings();                         // from SettingsFilePath()
AppSettings LoadAppSettings(const std::string& file);  // missing keys take the build defaults

// "host:port" split; port 80 when absent.
struct HostAndPort {
    std::string Host;
    std::uint16_t Port = 80;
};
HostAndPort SplitHostAndPort(const std::string& hostSetting);

}  // namespace tolvin
