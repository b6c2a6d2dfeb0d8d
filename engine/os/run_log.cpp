#include "engine/os/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "engine/os/text_encoding.h"

namespace tolvin {

std::tm SystemLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string EscapeControlBytes(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            escaped.append("\\x").push_back(kHex[byte >> 4]);
            escaped.push_back(kHex[byte & 0xf]);
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

std::string RunLogFileName(const std::tm& localTime) {
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%d.log", &localTime);
    return name;
}

std::string RunLogRecord(const std::tm& localTime, std::string_view text) {
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "[%H:%M:%S] ", &localTime);
    return std::string(stamp) + EscapeControlBytes(text);
}

bool AppendRunLog(std::string_view text, const LocalClock& clock, const std::string& logsFolder,
                  const std::string& charset) {
    const std::tm now = clock();
    const std::string bytes = FromUtf8(RunLogRecord(now, text), charset) + "\r\n";
    // Neither the folder nor the file is followed when it is a link: the log is appended to,
    // and a planted link would make that append go into any file of the user's.
    std::string folder = logsFolder.empty() ? std::string(".") : logsFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) return false;
    // O_APPEND: every record lands at the end even if another program writes the same day's
    // file; one write per record keeps records whole.
    int fd = ::openat(folderFd, RunLogFileName(now).c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    ::close(folderFd);
    if (fd < 0) return false;
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    return left == 0 && closed;
}

}  // namespace tolvin
