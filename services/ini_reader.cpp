/*
 * Reads INI text into a list of sections with their entries and answers lookups from that list.
 * FromFile loads the raw bytes and passes them to FromText, which converts them to UTF-8 before
 * splitting them into lines. ReadString and ReadInt both go through Find, so they agree on which
 * entry counts. Quotes are stored with the value and come off only when it is read.
 */
#include "services/ini_reader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/os/text_encoding.h"

namespace tolvin {

namespace {

// Has no '\n', because lines are split there before trimming. The '\r' is what makes CRLF files
// work: it is trimmed off as a trailing blank.
constexpr std::string_view kBlanks = " \t\r\v\f";

// The result is a view into the argument, so callers copy it into a string before the text goes
// away.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    // For blank text, substr with first at npos would throw std::out_of_range.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: tolower on a negative char is undefined, and UTF-8 bytes above
               // 0x7F can be negative. Names are compared byte by byte, so in the "C" locale only
               // ASCII letters fold.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Unquoted(std::string_view value) {
    // The size check stops a lone quote from serving as both opening and closing mark. Only the
    // outer pair goes: "'a'" in double quotes gives 'a' with its single quotes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return std::string(value.substr(1, value.size() - 2));
    return std::string(value);
}

// The first maxChars characters of UTF-8 text; a character is never split.
std::string CutToChars(std::string text, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        // Tested at the start of a character, so the previous one is complete. With maxChars 2,
        // "aéb" (bytes 61 C3 A9 62) is cut at i = 3 and keeps both bytes of é.
        if (chars == maxChars) {
            text.resize(i);
            break;
        }
        ++chars;
    }
    return text;
}

std::string ToUtf8Text(std::string_view text, const std::string& charset) {
    constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
    constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
    // A byte order mark outranks charset and is removed, or it would stick to the first name.
    // substr clamps to the text's length, so shorter text simply doesn't match.
    if (text.substr(0, kUtf8Mark.size()) == kUtf8Mark)
        return ToUtf8(text.substr(kUtf8Mark.size()), "UTF-8");
    if (text.substr(0, kUtf16LeMark.size()) == kUtf16LeMark)
        return ToUtf8(text.substr(kUtf16LeMark.size()), "UTF-16LE");
    return ToUtf8(text, charset);
}

std::string ReadWholeFile(const std::string& path) {
    // Binary mode keeps line-end translation from altering bytes before decoding, which UTF-16
    // text depends on.
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace

IniFile IniFile::FromText(std::string_view text, const std::string& charset) {
    IniFile ini;
    // Also guarantees that sections_.back() below has an element. Its name is empty, so a blank
    // section name finds these keys.
    ini.sections_.push_back({});  // keys before the first section header
    const std::string utf8 = ToUtf8Text(text, charset);
    std::string_view rest = utf8;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = Trim(rest.substr(0, end));
        // The npos case must be handled apart: npos + 1 wraps to 0 and would yield the same last
        // line forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            if (close != std::string_view::npos) {
                // A repeated header adds a second section instead of extending the first, and Find
                // stops at the first. Text after the bracket is ignored: "[ Main ] x" gives
                // "Main".
                ini.sections_.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
                continue;
            }
            // Without its closing bracket the line is an ordinary key line.
        }
        Entry entry;
        // Only the first '=' splits, so "a=b=c" stores the value "b=c". Without one, the whole
        // line becomes the key.
        const auto equals = line.find('=');
        entry.Key = std::string(Trim(line.substr(0, equals)));
        if (equals != std::string_view::npos) {
            entry.Value = std::string(Trim(line.substr(equals + 1)));
            entry.HasValue = true;
        }
        ini.sections_.back().Entries.push_back(std::move(entry));
    }
    return ini;
}

IniFile IniFile::FromFile(const std::string& path) {
    return FromFile(path, LocaleCharset());
}

IniFile IniFile::FromFile(const std::string& path, const std::string& charset) {
    return FromText(ReadWholeFile(path), charset);
}

// The pointer refers into sections_ and lives no longer than this object's entries.
const IniFile::Entry* IniFile::Find(std::string_view section, std::string_view key) const {
    const auto trimmedSection = Trim(section);
    const auto trimmedKey = Trim(key);
    const auto found = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) {
        return SameName(s.Name, trimmedSection);
    });
    if (found == sections_.end()) return nullptr;
    for (const Entry& entry : found->Entries) {
        // The first match decides even when it has no '=': a later "key=1" stays hidden behind a
        // bare "key".
        if (SameName(entry.Key, trimmedKey)) return entry.HasValue ? &entry : nullptr;
    }
    return nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue, std::size_t maxChars) const {
    const Entry* entry = Find(section, key);
    if (entry == nullptr) {
        // Only spaces are stripped here; a trailing tab in the default stays.
        const auto lastKept = defaultValue.find_last_not_of(' ');
        return CutToChars(std::string(defaultValue.substr(
                              0, lastKept == std::string_view::npos ? 0 : lastKept + 1)),
                          maxChars);
    }
    // Unquoting comes first, so the quotes do not count towards maxChars.
    return CutToChars(Unquoted(entry->Value), maxChars);
}

int IniFile::ReadInt(std::string_view section, std::string_view key, int defaultValue) const {
    const Entry* entry = Find(section, key);
    if (entry == nullptr) return defaultValue;
    const std::string text = Unquoted(entry->Value);
    // Both "key=" and a pair of quotes with nothing between them end here, while quoted blanks go
    // on and give 0.
    if (text.empty()) return defaultValue;

    std::size_t i = text.find_first_not_of(kBlanks);
    if (i == std::string::npos) return 0;
    bool negative = false;
    // The postfix increment compares the sign and then steps past it.
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    int base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    long long value = 0;
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        int digit = 0;
        if (std::isdigit(c)) {
            digit = c - '0';
        } else if (base == 16 && std::isxdigit(c)) {
            digit = std::tolower(c) - 'a' + 10;
        } else {
            break;
        }
        // The cap keeps the next step in range, as 2^40 * 16 + 15 fits easily in a long long, yet
        // it lies far beyond int, so the final clamp still saturates.
        value = std::min<long long>(value * base + digit, 1LL << 40);
    }
    if (negative) value = -value;
    // Clamping after the sign is applied lets -2147483648 through exactly, though its positive
    // form does not fit an int.
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace tolvin
