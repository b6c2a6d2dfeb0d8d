#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolvin::http {

// Called once per stored piece of a GET body with the bytes stored so far.
using ProgressCallback = std::function<void(std::int64_t storedSoFar)>;

// Bounds on every exchange, so a dead, silent or trickling server never blocks a caller for
// long and never fills the disk.
struct Timeouts {
    long ConnectSeconds = 10;
    long StallSeconds = 20;  // no byte moved for this long ends the exchange
    long TotalSeconds = 0;   // the whole exchange ends after this long; 0: no limit
    // Longest body HttpGetToFile stores; a longer one fails the GET and its file is removed.
    // 0: no limit.
    std::int64_t MaxBodyBytes = 0;
    // Asked several times a second while the exchange runs; true ends it at once (a closed
    // window, Ctrl-C). Unset: never.
    std::function<bool()> Cancelled{};
};

// The tighter of two limits where 0 means none.
template <typename T>
constexpr T TighterLimit(T a, T b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return a < b ? a : b;
}

// Percent-escapes every byte of text after converting it to charset (default: the locale's).
std::string UrlEncode(std::string_view utf8Text, const std::string& charset);
std::string UrlEncode(std::string_view utf8Text);

// GET path into localFile. The file is created (or truncated) only after a 2xx status;
// progress, when set, is called after each stored piece (at most 1024 bytes). A body that
// breaks off or runs out of time keeps the part stored; a body over timeouts.MaxBodyBytes
// (announced or sent) leaves no file behind.
bool HttpGetToFile(const std::string& host, const std::string& path, const std::string& localFile,
                   const ProgressCallback& progress, std::uint16_t port,
                   const Timeouts& timeouts = {});

// HEAD path; the Content-Length reply header as plain decimal digits (saturating at
// INT32_MAX); 0 on any failure and for a length that is not digits alone.
std::int32_t HttpQueryContentLength(const std::string& host, const std::string& path,
                                    std::uint16_t port, const Timeouts& timeouts = {});

// Text that goes into the request line or a header line verbatim: a blank or a control
// character in it could end the line early and smuggle in lines of its own. Every exchange
// refuses a host or path that fails these.
bool SafeForRequest(const std::string& text);
// A host name: safe for a request and free of what would make it part of another address.
bool SafeHost(const std::string& host);

// POST an urlencoded form body (converted to the locale's charset).
bool HttpPostForm(const std::string& host, const std::string& path, std::string_view body,
                  std::uint16_t port, const Timeouts& timeouts = {});

}  // namespace tolvin::http
