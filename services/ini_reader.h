#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// A read-only INI text, looked up by the rules Windows programs expect of their settings
// files: section and key names match without regard to case, blanks around names and values
// do not count, one pair of matching quotes ('...' or "...") around a value is dropped, lines
// that start with ';' are comments, and the first key of a name in the first section of a name
// wins. Lines may end in CRLF or LF.
class IniFile {
public:
    // The text is taken as UTF-8 after a UTF-8 byte order mark, as UTF-16LE after a UTF-16LE
    // mark, and otherwise as text in charset, converted to UTF-8 (unknown bytes become "?").
    static IniFile FromText(std::string_view text, const std::string& charset = "UTF-8");
    // The same for a file; a missing or unreadable file reads as an empty text. The default
    // charset is the locale's, as for any text file another program wrote for this one.
    static IniFile FromFile(const std::string& path);
    static IniFile FromFile(const std::string& path, const std::string& charset);

    // The value, or defaultValue when the section or key is absent or the key has no "=".
    // The result is cut to maxChars characters (default value included), and trailing blanks
    // of the default value are dropped.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue, std::size_t maxChars = 1023) const;

    // The value's leading number: optional blanks and sign, then decimal digits ("0x" for
    // hexadecimal); a value that does not start with a number gives 0. An absent key or an
    // empty value gives defaultValue. Out-of-range numbers saturate.
    int ReadInt(std::string_view section, std::string_view key, int defaultValue) const;

private:
    struct Entry {
        std::string Key;
        std::string Value;
        bool HasValue = false;
    };
    struct Section {
        std::string Name;
        std::vector<Entry> Entries;
    };
    const Entry* Find(std::string_view section, std::string_view key) const;

    std::vector<Section> sections_;
};

}  // namespace tolvin
