#include "services/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/os/text_encoding.h"

namespace tolvin::http {

namespace {

constexpr std::size_t kPieceSize = 1024;

const char* const kAcceptLine = "Accept: */*";
const char* const kLanguageLine = "Accept-Language:  zh-cn";
const char* const kUserAgentLine =
    "User-Agent:  Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";
const char* const kConnectionLine = "Connection: Keep-Alive";
const char* const kCacheLine = "Cache-Control: no-cache";
const char* const kFormTypeLine = "Content-Type: application/x-www-form-urlencoded";

enum class Verb { Get, Head, Post };

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool NameIs(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    return std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

std::string TrimmedValue(std::string_view line) {
    auto value = line.substr(line.find(':') + 1);
    const auto first = value.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = value.find_last_not_of(" \t\r\n");
    return std::string(value.substr(first, last - first + 1));
}

class HeaderList {
public:
    ~HeaderList() { curl_slist_free_all(list_); }
    bool Add(const std::string& line) {
        curl_slist* grown = curl_slist_append(list_, line.c_str());
        if (grown == nullptr) return false;
        list_ = grown;
        return true;
    }
    curl_slist* Get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// The header lines in the order the server expects them. libcurl sends custom lines as given,
// in list order; the empty "Host:" and "Expect:" first switch off the lines libcurl would add
// on its own (its Host line would go first, and a large post would wait for "100 Continue").
bool BuildHeaders(HeaderList& headers, Verb verb, const std::string& host, std::uint16_t port,
                  std::size_t bodySize) {
    const std::string hostLine =
        port == 80 ? "Host: " + host : "Host: " + host + ":" + std::to_string(port);
    std::vector<std::string> lines = {"Host:", "Expect:", kAcceptLine, kLanguageLine};
    if (verb == Verb::Post) {
        lines.insert(lines.end(), {kFormTypeLine, kUserAgentLine, hostLine,
                                   "Content-Length: " + std::to_string(bodySize)});
    } else {
        lines.insert(lines.end(), {kUserAgentLine, hostLine});
    }
    lines.insert(lines.end(), {kConnectionLine, kCacheLine});
    return std::all_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return headers.Add(line); });
}

// What one exchange learned from the reply's header block.
struct ReplyState {
    long Status = 0;
    bool HeadersComplete = false;  // the final (non-1xx) header block has ended
    bool ContentLengthSeen = false;
    std::string ContentLength;
    std::function<bool()> OnHeadersComplete;  // false aborts the exchange
};

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<ReplyState*>(user);
    const std::size_t total = size * count;
    try {
        const std::string_view line(data, total);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new status line; an interim 1xx block came before it.
            const auto space = line.find(' ');
            state.Status =
                space == std::string_view::npos
                    ? 0
                    : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
            state.ContentLengthSeen = false;
            state.ContentLength.clear();
        } else if (line == "\r\n" || line == "\n") {
            if (state.Status >= 200) {
                state.HeadersComplete = true;
                if (state.OnHeadersComplete && !state.OnHeadersComplete()) return 0;
            }
        } else if (!state.ContentLengthSeen && NameIs(line, "Content-Length")) {
            state.ContentLengthSeen = true;
            state.ContentLength = TrimmedValue(line);
        }
        return total;
    } catch (...) {
        return 0;
    }
}

bool IsSuccess(long status) {
    return status >= 200 && status <= 299;
}

struct CurlHandle {
    CurlHandle() : Handle(curl_easy_init()) {}
    ~CurlHandle() {
        if (Handle != nullptr) curl_easy_cleanup(Handle);
    }
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
    CURL* Handle;
};

struct UrlHandle {
    UrlHandle() : Handle(curl_url()) {}
    ~UrlHandle() {
        if (Handle != nullptr) curl_url_cleanup(Handle);
    }
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
    CURLU* Handle;
};

using WriteFunction = std::size_t (*)(char*, std::size_t, std::size_t, void*);

std::size_t DiscardBody(char*, std::size_t, std::size_t, void*) {
    // The reply body is never looked at; stop reading as soon as it starts.
    return 0;
}

// libcurl calls this about once a second and more often while data moves; non-zero aborts.
int AskCancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<const std::function<bool()>*>(cancelled))() ? 1 : 0;
}

// One exchange from connect to close. Returns libcurl's result; the reply's status and
// headers are left in state.
CURLcode Exchange(Verb verb, const std::string& host, const std::string& path, std::uint16_t port,
                  std::string_view body, const Timeouts& timeouts, ReplyState& state,
                  WriteFunction write, void* writeTarget) {
    if (!SafeHost(host) || !SafeForRequest(path) || path.front() != '/' || port == 0)
        return CURLE_URL_MALFORMAT;
    InitCurlOnce();
    CurlHandle curl;
    UrlHandle url;
    HeaderList headers;
    if (curl.Handle == nullptr || url.Handle == nullptr) return CURLE_OUT_OF_MEMORY;
    // The address is built from its parts so nothing in host can change scheme, port or path.
    const std::string portText = std::to_string(port);
    if (curl_url_set(url.Handle, CURLUPART_SCHEME, "http", 0) != CURLUE_OK ||
        curl_url_set(url.Handle, CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.Handle, CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.Handle, CURLUPART_PATH, "/", 0) != CURLUE_OK)
        return CURLE_URL_MALFORMAT;
    if (!BuildHeaders(headers, verb, host, port, body.size())) return CURLE_OUT_OF_MEMORY;

    CURL* h = curl.Handle;
    curl_easy_setopt(h, CURLOPT_CURLU, url.Handle);
    // The path goes into the request line exactly as given, unescaped and unnormalised.
    curl_easy_setopt(h, CURLOPT_REQUEST_TARGET, path.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kPieceSize));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeouts.ConnectSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeouts.StallSeconds);
    // A server sending a byte now and then passes the stall check; this bounds it all the same.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeouts.TotalSeconds);
    if (timeouts.Cancelled) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &AskCancelled);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &timeouts.Cancelled);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.Get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, writeTarget);
    switch (verb) {
        case Verb::Get:
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            break;
        case Verb::Head:
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
            break;
        case Verb::Post:
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
            break;
    }
    return curl_easy_perform(h);
}

// The local file of a GET, opened only once a successful status has arrived.
struct DownloadTarget {
    const std::string* Path = nullptr;
    const ProgressCallback* Progress = nullptr;
    std::int64_t MaxBytes = 0;  // 0: no limit
    std::FILE* File = nullptr;
    bool Created = false;
    bool Failed = false;
    bool TooLarge = false;
    std::int64_t Stored = 0;

    ~DownloadTarget() {
        if (File != nullptr) std::fclose(File);
    }
    bool Open() {
        File = std::fopen(Path->c_str(), "wb");
        Created = File != nullptr;
        Failed = File == nullptr;
        return !Failed;
    }
    bool Close() {
        if (File == nullptr) return false;
        const bool closed = std::fclose(File) == 0;
        File = nullptr;
        return closed;
    }
};

std::size_t StoreBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& target = *static_cast<DownloadTarget*>(user);
    const std::size_t total = size * count;
    if (target.File == nullptr) return 0;  // not a successful status: never touch the file
    if (target.MaxBytes != 0 && static_cast<std::uint64_t>(target.Stored) + total >
                                    static_cast<std::uint64_t>(target.MaxBytes)) {
        target.TooLarge = true;
        return 0;
    }
    try {
        for (std::size_t offset = 0; offset < total; offset += kPieceSize) {
            const std::size_t piece = std::min(kPieceSize, total - offset);
            if (std::fwrite(data + offset, 1, piece, target.File) != piece) {
                target.Failed = true;
                return 0;
            }
            target.Stored += static_cast<std::int64_t>(piece);
            if (*target.Progress) (*target.Progress)(target.Stored);
        }
        return total;
    } catch (...) {
        target.Failed = true;
        return 0;
    }
}

// A Content-Length is decimal digits and nothing else (RFC 9110): a leading 0 is no octal and
// "0x" no hex, and a sign or trailing text makes the whole value unreadable. Too many digits
// for the type saturate, so a huge announced body is still seen as huge.
std::optional<std::int64_t> DecimalLength(std::string_view text) {
    if (text.empty() ||
        std::any_of(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error == std::errc::result_out_of_range) return INT64_MAX;
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::int32_t ParseLength(const std::string& text) {
    const auto value = DecimalLength(text);
    if (!value) return 0;
    // The caller holds lengths in 32 bits: a longer one saturates rather than wrapping.
    return static_cast<std::int32_t>(std::min<std::int64_t>(*value, INT32_MAX));
}

// A Content-Length as announced; an unreadable one counts as 0 and the body decides.
std::int64_t AnnouncedLength(const std::string& text) {
    return DecimalLength(text).value_or(0);
}

}  // namespace

std::string UrlEncode(std::string_view utf8Text, const std::string& charset) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string bytes = FromUtf8(utf8Text, charset);
    std::string encoded;
    encoded.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        encoded += '%';
        encoded += kHex[byte >> 4];
        encoded += kHex[byte & 0x0F];
    }
    return encoded;
}

std::string UrlEncode(std::string_view utf8Text) {
    return UrlEncode(utf8Text, LocaleCharset());
}

bool HttpGetToFile(const std::string& host, const std::string& path, const std::string& localFile,
                   const ProgressCallback& progress, std::uint16_t port, const Timeouts& timeouts) {
    try {
        DownloadTarget target;
        target.Path = &localFile;
        target.Progress = &progress;
        target.MaxBytes = timeouts.MaxBodyBytes;
        ReplyState state;
        state.OnHeadersComplete = [&] {
            if (!IsSuccess(state.Status)) return true;
            // A body announced as too long is refused before any file is touched.
            if (target.MaxBytes != 0 && state.ContentLengthSeen &&
                AnnouncedLength(state.ContentLength) > target.MaxBytes) {
                target.TooLarge = true;
                return false;
            }
            return target.Open();
        };
        const CURLcode result =
            Exchange(Verb::Get, host, path, port, {}, timeouts, state, &StoreBody, &target);
        const bool closed = target.Close();
        if (target.TooLarge) {
            // Part of an oversized body is of no use to anyone.
            if (target.Created) std::remove(localFile.c_str());
            return false;
        }
        return result == CURLE_OK && state.HeadersComplete && IsSuccess(state.Status) &&
               !target.Failed && closed;
    } catch (...) {
        return false;
    }
}

std::int32_t HttpQueryContentLength(const std::string& host, const std::string& path,
                                    std::uint16_t port, const Timeouts& timeouts) {
    try {
        ReplyState state;
        const CURLcode result =
            Exchange(Verb::Head, host, path, port, {}, timeouts, state, &DiscardBody, nullptr);
        if (result != CURLE_OK || !state.HeadersComplete || !IsSuccess(state.Status)) return 0;
        return ParseLength(state.ContentLength);
    } catch (...) {
        return 0;
    }
}

bool HttpPostForm(const std::string& host, const std::string& path, std::string_view body,
                  std::uint16_t port, const Timeouts& timeouts) {
    try {
        const std::string bytes = ToLocaleText(body);
        ReplyState state;
        const CURLcode result =
            Exchange(Verb::Post, host, path, port, bytes, timeouts, state, &DiscardBody, nullptr);
        // The reply body is not read, so stopping at its first byte is no failure.
        return (result == CURLE_OK || result == CURLE_WRITE_ERROR) && state.HeadersComplete &&
               IsSuccess(state.Status);
    } catch (...) {
        return false;
    }
}

bool SafeForRequest(const std::string& text) {
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

bool SafeHost(const std::string& host) {
    return SafeForRequest(host) && host.find_first_of("/?#@\\[]:") == std::string::npos;
}

}  // namespace tolvin::http
