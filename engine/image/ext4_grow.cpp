#include "engine/image/ext4_grow.h"

#include <unistd.h>

#include "engine/os/process_runner.h"

namespace tolvin::block {

std::string SystemProgram(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return name;
}

GrowResult GrowExt4Image(const std::string& imagePath, std::uint64_t blocks, StopSignal* stop) {
    // -f: the image was just written by us and is not mounted; resize2fs would otherwise ask
    // for an e2fsck run first. The size is given in 4 KiB units whatever the block size.
    const RunResult run =
        RunAndWait(RunRequest{.Program = SystemProgram("resize2fs"),
                              .Arguments = {"-f", imagePath, std::to_string(blocks * 4) + "K"},
                              .Stop = stop});
    GrowResult result;
    result.Grown = run.Succeeded();
    if (!result.Grown) result.ToolWords = run.ErrorTail;
    return result;
}

}  // namespace tolvin::block
