#include "engine/os/text_encoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <mutex>

namespace tolvin {

namespace {

// Converts with iconv, putting "?" in place of every input sequence the target cannot hold
// or the source does not define, so a conversion never fails as a whole.
std::string Convert(std::string_view text, const std::string& from, const std::string& to) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() * 2);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[512];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1)) {
            continue;
        }
        if (errno == E2BIG) {
            continue;
        }
        // EILSEQ or EINVAL: skip one whole source character and write "?".
        size_t skip = 1;
        if (from == "UTF-8") {
            auto lead = static_cast<unsigned char>(*in);
            skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (skip > inLeft) skip = inLeft;
        }
        in += skip;
        inLeft -= skip;
        out.push_back('?');
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    iconv_close(cd);
    return out;
}

bool SameCharset(const std::string& a, const std::string& b) {
    auto norm = [](const std::string& s) {
        std::string n;
        for (char c : s) {
            if (c != '-' && c != '_')
                n.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
        }
        return n;
    };
    return norm(a) == norm(b);
}

}  // namespace

std::string LocaleCharset() {
    static std::once_flag once;
    static std::string charset;
    std::call_once(once, [] {
        // Ask for the user's locale without disturbing the rest of the program's.
        locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        if (loc != static_cast<locale_t>(nullptr)) {
            charset = nl_langinfo_l(CODESET, loc);
            freelocale(loc);
        }
        if (charset.empty() || charset == "ANSI_X3.4-1968") {
            // The plain C locale: keep names intact rather than turning them into "?".
            charset = "UTF-8";
        }
    });
    return charset;
}

std::string FromUtf8(std::string_view utf8, const std::string& charset) {
    if (SameCharset(charset, "UTF-8")) {
        return Convert(utf8, "UTF-8", "UTF-8");
    }
    return Convert(utf8, "UTF-8", charset);
}

std::string ToLocaleText(std::string_view utf8) {
    return FromUtf8(utf8, LocaleCharset());
}

std::string ToUtf8(std::string_view text, const std::string& charset) {
    return Convert(text, SameCharset(charset, "UTF-8") ? "UTF-8" : charset, "UTF-8");
}

std::string HexBytes(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xf]);
    }
    return hex;
}

}  // namespace tolvin
