/*
 * Writes and reads the owner tag in work names. OwnerIsGone answers true only when prefix, host
 * and process number all check out; whatever it can't parse counts as still owned, so cleanup
 * leaves it alone.
 */
#include "engine/os/owner_tag.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace tolvin {

namespace {

std::string HostName() {
    char name[256] = {};
    // One byte is held back so that a cut name still ends in 0.
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

}  // namespace

std::string OwnerTag() {
    static const std::string host = HostName();
    return std::to_string(::getpid()) + "@" + host + "+";
}

bool OwnerIsGone(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) return false;
    const std::string_view tag = name.substr(prefix.size());
    const auto at = tag.find('@');
    const auto plus = tag.find('+');
    if (at == std::string_view::npos || plus == std::string_view::npos || plus < at) return false;
    static const std::string host = [] {
        const std::string tagHere = OwnerTag();
        // Cuts out the host: in "812@box+" the "@" is at 3, so 8 - 3 - 2 = 3 characters from 4
        // give "box".
        return tagHere.substr(tagHere.find('@') + 1, tagHere.size() - tagHere.find('@') - 2);
    }();
    if (tag.substr(at + 1, plus - at - 1) != host) return false;
    long pid = 0;
    const auto digits = tag.substr(0, at);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return false;
    // Signal 0 sends nothing and only checks the process. Another error, such as EPERM for another
    // user's process, means it still runs.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace tolvin
