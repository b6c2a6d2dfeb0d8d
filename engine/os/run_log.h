#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "engine/os/text_encoding.h"

namespace tolvin {

// Local time of day; injected by tests that need a given moment.
using LocalClock = std::function<std::tm()>;
std::tm SystemLocalTime();

// Appends "[HH:MM:SS] " + text + CR LF, in the locale's charset, to
// logsFolder + "YYYY-MM-DD.log". One reading of the clock names both the file and the stamp.
// False when the record could not be written.
bool AppendRunLog(std::string_view text, const LocalClock& clock = SystemLocalTime,
                  const std::string& logsFolder = "Logs/",
                  const std::string& charset = LocaleCharset());

// text with each control byte (below 0x20, and 0x7f) written as "\xhh": a line break inside a
// file name or a pattern from a ROM must not start what reads as a line of its own.
std::string EscapeControlBytes(std::string_view text);

// The file a record written at localTime goes to, and the record's bytes before conversion.
std::string RunLogFileName(const std::tm& localTime);
std::string RunLogRecord(const std::tm& localTime, std::string_view text);

}  // namespace tolvin
