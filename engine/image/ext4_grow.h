#pragma once

#include <cstdint>
#include <string>

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

// Grows an ext4 image file to blocks 4096-byte blocks with e2fsprogs' resize2fs, which
// extends the file and the file system together. The image must be one Tolvin unpacked: the
// run is offline, on a file no one else has open.
struct GrowResult {
    bool Grown = false;
    std::string ToolWords;  // resize2fs's own words when it failed
};
GrowResult GrowExt4Image(const std::string& imagePath, std::uint64_t blocks,
                         StopSignal* stop = nullptr);

// The path of a system program (e2fsprogs, erofs-utils): Debian keeps some in /usr/sbin,
// which a user's PATH may lack.
std::string SystemProgram(const std::string& name);

}  // namespace tolvin::block
