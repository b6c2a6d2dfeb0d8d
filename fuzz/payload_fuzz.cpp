// payload.bin comes from the package: any bytes must be read or refused without a fault, and
// a partition extracted or refused leaves an image of its stated size or none at all. Each
// input is written to a file of its own in a private folder, the image goes beside it and is
// removed after each run. A bound of 1 MiB keeps each image small; a file-size limit set once
// makes sure that no input fills the disk even if the bound were not kept.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/image/partition_bound.h"
#include "engine/image/payload.h"
#include "fuzz/input_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tolvin::fuzz::MakeInputFolder("payload-fuzz", 64 << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in = tolvin::fuzz::WriteInput("payload.bin", data, size);
    const std::string out = tolvin::fuzz::InFolder("out.img");

    using namespace tolvin::block;
    const PayloadReading reading = ReadPayload(in);
    if (reading.Status != PayloadStatus::Ok) return 0;
    PartitionBound bound;
    bound.MaxBlocks = 256;  // 1 MiB
    bound.RoomBytes = 1 << 20;
    for (const auto& partition : reading.Manifest.Partitions) {
        const PayloadResult result =
            ExtractPayloadPartition(in, reading.Manifest, partition, out, bound, nullptr);
        struct stat info {};
        const bool made = ::stat(out.c_str(), &info) == 0;
        if (result.Status != PayloadStatus::Ok) {
            if (made) std::abort();
            continue;
        }
        if (!made || static_cast<std::uint64_t>(info.st_size) != partition.Size ||
            partition.Size > (1u << 20)) {
            std::abort();
        }
        ::unlink(out.c_str());
    }
    return 0;
}
