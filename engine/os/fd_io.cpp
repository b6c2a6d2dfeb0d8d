/*
 * Positioned reads and writes that go on until the whole piece is done, plus a descriptor owner
 * and a zero test. The offset travels with each call, so the descriptor's own file position is
 * neither used nor moved.
 */
#include "engine/os/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace tolvin::block {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

bool UniqueFd::Close() {
    const int fd = fd_;
    // Given up before the close, so the destructor can't close the same number again after it has
    // gone to another file.
    fd_ = -1;
    return ::close(fd) == 0;
}

bool ReadAllAt(int fd, char* data, std::size_t size, std::uint64_t offset) {
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    // Subtracting instead of adding keeps the test from wrapping; past it, the casts to off_t
    // below fit.
    if (offset > kMaxOffset || size > kMaxOffset - offset) return false;
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // 0 is the end of the file with bytes still owed; data may then be partly filled.
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool WriteAllAt(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    if (offset > kMaxOffset || size > kMaxOffset - offset) {
        errno = EFBIG;
        return false;
    }
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // no progress and no reason: not a full disk
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool IsAllZero(const char* data, std::size_t size) {
    // Each byte equal to the one before it, and the first one 0.
    return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

}  // namespace tolvin::block
