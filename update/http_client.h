#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolvin::http {

// Called once per stored piece of a GET body with the bytes stored so far.
using ProgressCallback = std::function<void(std::int64_t storedSoFar)>;

// Bounds on every exchange, so a dead or silent server never blocks a caller for long.
struct Timeouts {
    long ConnectSeconds = 10;
    long StallSeconds = 20;  // no byte moved for this long ends the exchange
};

// Percent-escapes every byte of text after converting it to charset (default: the locale's).
std::string UrlEncode(std::string_view utf8Text, const std::string& charset);
std::string UrlEncode(std::string_view utf8Text);

// GET path into localFile. The file is created (or truncated) only after a 2xx status;
// progress, when set, is called after each stored piece (at most 1024 bytes).
bool HttpGetToFile(const std::string& host, const std::string& path, const std::string& localFile,
                   const ProgressCallback& progress, std::uint16_t port,
                   const Timeouts& timeouts = {});

// HEAD path; the Content-Length reply header read with automatic base; 0 on any failure.
std::int32_t HttpQueryContentLength(const std::string& host, const std::string& path,
                                    std::uint16_t port, const Timeouts& timeouts = {});

// POST an urlencoded form body (converted to the locale's charset).
bool HttpPostForm(const std::string& host, const std::string& path, std::string_view body,
                  std::uint16_t port, const Timeouts& timeouts = {});

}  // namespace tolvin::http
