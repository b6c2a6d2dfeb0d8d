/*
 * Finds the user's settings file, reads it into an AppSettings and splits a host setting into host
 * and port. The path comes from the environment, with the password database as a fallback for the
 * home folder. Each value read is unescaped first and only then interpreted as text, switch or
 * number, and a missing key takes a default. Nothing is cached, so each load reads the file again.
 */
#include "services/app_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "config/build_info.h"
#include "services/ini_reader.h"

namespace tolvin {

namespace {

constexpr const char* kSection = "General";
// Settings values are short; the cut only guards against a runaway file.
constexpr std::size_t kMaxValueChars = 4096;

// HOME wins when it is set and not empty; otherwise the entry of the effective user is used. The
// result is empty when neither gives a folder.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_dir != nullptr)
        return user->pw_dir;
    return {};
}

// Three bytes are enough because the caller reads at most four hex digits, so codePoint stays at
// or below 0xFFFF. For 0xE9 the two-byte branch gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, unsigned codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// The settings window writes the file with QSettings, which escapes a few characters in values
// ("\\", "\"", "\xhhhh" ...); undo that so both programs see the same text.
std::string UnescapeSettingsValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'x': {
                unsigned codePoint = 0;
                std::size_t digits = 0;
                // Stops at the first character that is not a hex digit, or after four. For "\xe9",
                // 'e' gives 14 and '9' gives 14 * 16 + 9 = 233.
                while (digits < 4 && i + 1 < value.size() &&
                       std::isxdigit(static_cast<unsigned char>(value[i + 1]))) {
                    const auto c = static_cast<unsigned char>(value[++i]);
                    codePoint = codePoint * 16 +
                                static_cast<unsigned>(std::isdigit(c) ? c - '0'
                                                                      : std::tolower(c) - 'a' + 10);
                    ++digits;
                }
                AppendUtf8(out, codePoint);
                break;
            }
            // Drops the backslash and keeps the character, which covers an escaped backslash and
            // an escaped quote.
            default:
                out += next;
                break;
        }
    }
    return out;
}

// Takes its own copy to lower the case in. Text other than these four words, the empty string
// included, counts as on.
bool IsOff(std::string value) {
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value == "false" || value == "0" || value == "no" || value == "off";
}

}  // namespace

std::string SettingsFilePath() {
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and ~/.config is used.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        base = config;
    } else {
        base = HomeFolder() + "/.config";
    }
    return base + "/" + build_info::kSettingsOrganisation + "/" + build_info::kProgramName +
           ".conf";
}

AppSettings LoadAppSettings() {
    return LoadAppSettings(SettingsFilePath());
}

AppSettings LoadAppSettings(const std::string& file) {
    // QSettings always writes UTF-8, whatever the locale.
    const IniFile ini = IniFile::FromFile(file, "UTF-8");
    const auto read = [&](const char* key, const char* defaultValue) {
        return UnescapeSettingsValue(ini.ReadString(kSection, key, defaultValue, kMaxValueChars));
    };
    AppSettings settings;
    settings.UpdateServerHost = read("UpdateServerHost", build_info::kDefaultUpdateServerHost);
    settings.ArchiverPath = read("ArchiverPath", "");
    settings.UpdatePublicKey = read("UpdatePublicKey", build_info::kDefaultUpdatePublicKey);
    settings.SendUsageCount = !IsOff(read("SendUsageCount", "true"));
    // Anything but a positive number leaves the choice to the machine.
    const std::string parallel = read("ParallelRoms", "0");
    int roms = 0;
    // from_chars stops at the first character it cannot use, so end must reach the end of the
    // text: "4" is taken, while "4x", "+4" and an overflowing number leave ParallelRoms at 0.
    const auto [end, error] = std::from_chars(parallel.data(), parallel.data() + parallel.size(), roms);
    if (error == std::errc() && end == parallel.data() + parallel.size() && roms > 0) {
        settings.ParallelRoms = roms;
    }
    return settings;
}

// "host:8080" gives host and 8080, and "host" alone keeps port 80. "host:" and "host:70000" both
// come back with an empty Host.
HostAndPort SplitHostAndPort(const std::string& hostSetting) {
    HostAndPort result;
    const auto colon = hostSetting.rfind(':');
    if (colon == std::string::npos) {
        result.Host = hostSetting;
        return result;
    }
    result.Host = hostSetting.substr(0, colon);
    const std::string portText = hostSetting.substr(colon + 1);
    // At most five digits means at most 99999, so strtol cannot overflow. Text that fails this
    // test becomes port 0, which the range check below refuses.
    const bool allDigits = !portText.empty() && portText.size() <= 5 &&
                           std::all_of(portText.begin(), portText.end(),
                                       [](unsigned char c) { return std::isdigit(c) != 0; });
    const long port = allDigits ? std::strtol(portText.c_str(), nullptr, 10) : 0;
    // A port that is not a number in range leaves nothing usable: no host, so no exchange.
    if (port < 1 || port > 65535) {
        result.Host.clear();
        return result;
    }
    result.Port = static_cast<std::uint16_t>(port);
    return result;
}

}  // namespace tolvin
