#pragma once

#include <cstdint>
#include <string_view>

// Numbers as on-disk formats store them, least significant byte first. The caller has
// checked that the bytes are there.
namespace tolvin::block {

inline std::uint64_t LittleEndian(std::string_view bytes, std::size_t at, unsigned width) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    return value;
}
inline std::uint16_t Le16At(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(LittleEndian(bytes, at, 2));
}
inline std::uint32_t Le32At(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(LittleEndian(bytes, at, 4));
}
inline std::uint64_t Le64At(std::string_view bytes, std::size_t at) {
    return LittleEndian(bytes, at, 8);
}

}  // namespace tolvin::block
