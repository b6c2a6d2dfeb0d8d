// EROFS images come from the package: whatever their bytes, the reader must open and walk them
// or refuse them with a message, without a fault or a read outside the file. Each input is
// written to a file of its own in a private folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "engine/image/erofs_image.h"
#include "fuzz/input_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tolvin::fuzz::MakeInputFolder("erofs-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in = tolvin::fuzz::WriteInput("in.img", data, size);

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
