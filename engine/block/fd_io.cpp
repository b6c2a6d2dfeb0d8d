/*
 * Gives the block code a file descriptor that closes itself and writes that either store every
 * byte at an offset or report failure.
 */
#include "engine/block/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace tolvin::block {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// Forgetting the descriptor before closing it keeps the destructor from closing it again, even
// when close reports an error.
bool UniqueFd::Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool WriteAllAt(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace tolvin::block
