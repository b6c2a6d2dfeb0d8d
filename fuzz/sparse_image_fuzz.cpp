// Sparse images come from the package: any bytes must expand or be refused without a fault,
// a refusal leaves no image behind, and an image made is as long as its header says. Each
// input is written to a file of its own in a private folder, the image goes beside it and is
// removed after each run. A bound of 1 MiB keeps each image small; a file-size limit set
// once makes sure that no input fills the disk even if the bound were not kept.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/image/partition_bound.h"
#include "engine/image/sparse_image.h"
#include "fuzz/input_file.h"

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tolvin::fuzz::MakeInputFolder("sparse-fuzz", 64 << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in = tolvin::fuzz::WriteInput("in.img", data, size);
    const std::string out = tolvin::fuzz::InFolder("out.img");

    tolvin::block::PartitionBound bound;
    bound.MaxBlocks = 256;  // 1 MiB
    bound.RoomBytes = 1 << 20;
    const auto status = tolvin::block::ExpandSparseImage(in, out, nullptr, bound);
    struct stat info {};
    const bool made = ::stat(out.c_str(), &info) == 0;
    if (status != tolvin::block::ImageStatus::Ok) {
        if (made) std::abort();
        return 0;
    }
    if (!made || size < 28) std::abort();
    const std::uint64_t length = std::uint64_t{Le32(data + 12)} * Le32(data + 16);
    if (static_cast<std::uint64_t>(info.st_size) != length || length > (1u << 20)) std::abort();
    ::unlink(out.c_str());
    return 0;
}
