// The download address comes from the update server: any text must parse without a fault,
// and a usable address never carries what could change the request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/download_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto address = tolvin::ParseDownloadAddress(text);
    if (tolvin::IsUsable(address)) {
        for (const char c : address.Host + address.Path) {
            if (static_cast<unsigned char>(c) < 0x20 || c == ' ') std::abort();
        }
    }
    (void)tolvin::NewBuildPathFor(text);
    return 0;
}
