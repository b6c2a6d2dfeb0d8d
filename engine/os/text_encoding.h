#pragma once

#include <string>
#include <string_view>

namespace tolvin {

// The 8-bit charset of the user's locale ("UTF-8", "GBK", ...), read once.
std::string LocaleCharset();

// Converts UTF-8 text to charset. A character the charset cannot hold becomes "?".
// Used for every text written for other programs to read: the run log, form bodies.
std::string FromUtf8(std::string_view utf8, const std::string& charset);

// FromUtf8 into the locale's charset.
std::string ToLocaleText(std::string_view utf8);

// Converts text in charset to UTF-8. Bytes that are not valid in charset become "?".
std::string ToUtf8(std::string_view text, const std::string& charset);

// Bytes as lower-case hex digits, two a byte: a form any byte survives in a name or a line.
std::string HexBytes(std::string_view bytes);

}  // namespace tolvin
