// An APK's compiled manifest comes from whoever made the APK: any bytes must read without a
// fault, and what is read must stay within the reader's bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/archive/apk_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto reading = tolvin::ReadCompiledManifest(std::span(data, size));
    if (!reading.Manifest) return 0;
    const auto& manifest = *reading.Manifest;
    if (manifest.Package.empty() || manifest.Package.size() > 4 * 1024) std::abort();
    for (const auto& name : manifest.UsesPermissions) {
        if (name.empty() || name.size() > 4 * 1024) std::abort();
    }
    return 0;
}
