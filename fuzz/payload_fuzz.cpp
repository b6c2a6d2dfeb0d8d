// payload.bin comes from the package: any bytes must be read or refused without a fault, and
// a partition extracted or refused leaves an image of its stated size or none at all. Each
// input is written to a file of its own in a private folder, the image goes beside it and is
// removed after each run. A bound of 1 MiB keeps each image small; a file-size limit set once
// makes sure that no input fills the disk even if the bound were not kept.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/image/partition_bound.h"
#include "engine/image/payload.h"

namespace {

std::string gFolder;

void RemoveFolder() {
    ::unlink((gFolder + "payload.bin").c_str());
    ::unlink((gFolder + "out.img").c_str());
    ::rmdir(gFolder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/payload-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    gFolder = pattern + "/";
    std::atexit(RemoveFolder);
    constexpr rlim_t kLimit = 64 << 20;
    const rlimit limit{kLimit, kLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
    ::signal(SIGXFSZ, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in = gFolder + "payload.bin";
    const std::string out = gFolder + "out.img";
    std::FILE* file = std::fopen(in.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();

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
