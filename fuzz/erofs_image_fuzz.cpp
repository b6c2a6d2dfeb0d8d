// EROFS images come from the package: whatever their bytes, the reader must open and walk them
// or refuse them with a message, without a fault or a read outside the file. Each input is
// written to a file of its own in a private folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "engine/image/erofs_image.h"

namespace {

std::string gFolder;

void RemoveFolder() {
    ::unlink((gFolder + "in.img").c_str());
    ::rmdir(gFolder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/erofs-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    gFolder = pattern + "/";
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in = gFolder + "in.img";
    std::FILE* file = std::fopen(in.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();

    tolvin::block::ErofsReadResult error;
    auto image = tolvin::block::ErofsImage::Open(in, &error);
    if (!image) {
        if (error.Ok || error.Message.empty()) std::abort();
        return 0;
    }
    (void)image->Unreproducible();
    std::map<std::string, tolvin::block::ErofsNode> nodes;
    const auto read = image->ReadTree(nodes);
    if (!read.Ok && read.Message.empty()) std::abort();
    return 0;
}
