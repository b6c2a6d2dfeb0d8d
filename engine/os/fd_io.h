#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvin::block {

// An open file descriptor, closed when the object goes.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return fd_; }
    // Closes it now: false when the close reports a fault, such as data that did not reach
    // the disk.
    bool Close();

private:
    int fd_;
};

// Writes all of data at offset; a write cut short by a signal goes on where it stopped. On
// false errno tells why (EFBIG for an offset no file can have).
bool WriteAllAt(int fd, const char* data, std::size_t size, std::uint64_t offset);

// Reads all of size bytes at offset; false when the file ends first or a read fails.
bool ReadAllAt(int fd, char* data, std::size_t size, std::uint64_t offset);

// True when every byte is 0; an empty piece counts as zeros.
bool IsAllZero(const char* data, std::size_t size);

}  // namespace tolvin::block
