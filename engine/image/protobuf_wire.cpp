/*
 * Walks the protocol buffer wire format field by field over a view of bytes, without knowing any
 * message. Next reads a key and then the value its wire type calls for, and each read takes its
 * bytes off the front of rest_. Nested messages come back as views, not copies, so the buffer must
 * outlive them. Faults end in Fail, after which Next gives no more fields.
 */
#include "engine/image/protobuf_wire.h"

namespace tolvin::block {

namespace {

// Groups nest; a package could nest them until the stack runs out.
constexpr int kMaxGroupDepth = 32;
constexpr std::uint32_t kMaxFieldNumber = (1u << 29) - 1;

}  // namespace

// Seven bits per byte, lowest first, the top bit meaning that more follow: 96 01 gives 0x16 + (1
// << 7) = 150.
bool WireReader::ReadVarint(std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 10; ++i) {
        if (rest_.empty()) return Fail();
        const auto byte = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        // The tenth byte holds the 64th bit and nothing more.
        if (i == 9 && byte > 1) return Fail();
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return true;
    }
    return Fail();
}

// Little-endian; checks the length first, so a short rest_ is not read past its end.
bool WireReader::ReadFixed(size_t bytes, std::uint64_t& value) {
    if (rest_.size() < bytes) return Fail();
    value = 0;
    for (size_t i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(rest_[i])) << (8 * i);
    }
    rest_.remove_prefix(bytes);
    return true;
}

// The low three bits are the wire type, the rest the field number: 0x1A is 26, so type 2 and field
// 3. Types 6 and 7 do not exist and are refused before the cast.
bool WireReader::ReadKey(std::uint32_t& number, WireType& type) {
    std::uint64_t key = 0;
    if (!ReadVarint(key)) return false;
    const std::uint64_t wire = key & 7;
    if (wire == 6 || wire == 7) return Fail();
    const std::uint64_t fieldNumber = key >> 3;
    if (fieldNumber == 0 || fieldNumber > kMaxFieldNumber) return Fail();
    number = static_cast<std::uint32_t>(fieldNumber);
    type = static_cast<WireType>(wire);
    return true;
}

// Starts after the group's opening key. Running out of bytes before the closing key fails in
// ReadKey.
bool WireReader::SkipGroup(std::uint32_t number, int depth) {
    if (depth > kMaxGroupDepth) return Fail();
    for (;;) {
        std::uint32_t inner = 0;
        WireType type = WireType::Varint;
        if (!ReadKey(inner, type)) return Fail();
        std::uint64_t ignored = 0;
        switch (type) {
            case WireType::Varint:
                if (!ReadVarint(ignored)) return false;
                break;
            case WireType::Fixed64:
                if (!ReadFixed(8, ignored)) return false;
                break;
            case WireType::Fixed32:
                if (!ReadFixed(4, ignored)) return false;
                break;
            case WireType::Bytes:
                if (!ReadVarint(ignored)) return false;
                if (ignored > rest_.size()) return Fail();
                rest_.remove_prefix(static_cast<size_t>(ignored));
                break;
            case WireType::StartGroup:
                if (!SkipGroup(inner, depth + 1)) return false;
                break;
            case WireType::EndGroup:
                // A group ends only with its own number.
                return inner == number ? true : Fail();
        }
    }
}

bool WireReader::Next(WireField& field) {
    if (failed_ || rest_.empty()) return false;
    field = WireField{};
    if (!ReadKey(field.Number, field.Type)) return false;
    switch (field.Type) {
        case WireType::Varint:
            return ReadVarint(field.Value);
        case WireType::Fixed64:
            return ReadFixed(8, field.Value);
        case WireType::Fixed32:
            return ReadFixed(4, field.Value);
        case WireType::Bytes: {
            std::uint64_t length = 0;
            if (!ReadVarint(length)) return false;
            if (length > rest_.size()) return Fail();
            field.Bytes = rest_.substr(0, static_cast<size_t>(length));
            rest_.remove_prefix(static_cast<size_t>(length));
            return true;
        }
        // The group's contents are dropped; the caller gets only its number and type.
        case WireType::StartGroup:
            return SkipGroup(field.Number, 1);
        // No group is open at this level.
        case WireType::EndGroup:
            return Fail();
    }
    return Fail();
}

}  // namespace tolvin::block
