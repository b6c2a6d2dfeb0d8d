// The INI reader takes the update server's answer: any bytes must parse without a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/ini_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* charset : {"UTF-8", "GBK"}) {
        const auto ini = tolvin::IniFile::FromText(text, charset);
        (void)ini.ReadString("System", "Title", "", 1023);
        (void)ini.ReadString("system", "DOWNFILE", "default", 16);
        (void)ini.ReadInt("System", "Version", 0);
    }
    return 0;
}
