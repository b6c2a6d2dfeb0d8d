#pragma once

#include <cstdint>
#include <string_view>

// The protocol buffer wire format, read by hand: the few messages Tolvin reads from a package
// do not justify a code generator, and every byte of them comes from the package, so the
// reader checks each length against the bytes it has.
namespace tolvin::block {

enum class WireType : std::uint8_t {
    Varint = 0,
    Fixed64 = 1,
    Bytes = 2,  // length-delimited: strings, bytes, embedded messages, packed numbers
    StartGroup = 3,
    EndGroup = 4,
    Fixed32 = 5,
};

// One field of a message as it lies in the bytes.
struct WireField {
    std::uint32_t Number = 0;
    WireType Type = WireType::Varint;
    std::uint64_t Value = 0;  // Varint, Fixed64, Fixed32
    std::string_view Bytes;   // Bytes: the payload, a view into the message's bytes
};

// Reads the fields of one message front to back. A group (the old way of nesting) is read
// through to its end and handed over with no value, so its contents are skipped like any
// field a caller does not know.
class WireReader {
public:
    explicit WireReader(std::string_view message) : rest_(message) {}
    // The next field into field; false at the end of the message or at a fault, which
    // Failed() tells apart: a truncated value, a length past the end, a varint longer than
    // ten bytes, field number 0, wire type 6 or 7, an end group with no start.
    bool Next(WireField& field);
    bool Failed() const { return failed_; }

private:
    bool ReadVarint(std::uint64_t& value);
    bool ReadFixed(size_t bytes, std::uint64_t& value);
    bool SkipGroup(std::uint32_t number, int depth);
    bool ReadKey(std::uint32_t& number, WireType& type);
    bool Fail() {
        failed_ = true;
        return false;
    }

    std::string_view rest_;
    bool failed_ = false;
};

}  // namespace tolvin::block
