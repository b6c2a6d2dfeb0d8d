/*
 * Splits an executable's path around a trailing .exe and asks the kernel for the path of the
 * running program.
 */
#include "update/executable_names.h"

#include <unistd.h>

#include <array>

namespace tolvin {

ExecutableName SplitExecutableName(const std::string& path) {
    static constexpr std::string_view kEnding = ".exe";
    if (path.size() >= kEnding.size() &&
        path.compare(path.size() - kEnding.size(), kEnding.size(), kEnding) == 0) {
        return {path.substr(0, path.size() - kEnding.size()), std::string(kEnding)};
    }
    return {path, ""};
}

std::string RunningExecutablePath() {
    std::array<char, 4096> buffer{};
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace tolvin
