// Super images come from the package: any bytes must read or be refused without a fault, and
// metadata that reads must write out and read back as the same. Checksums would stop almost
// every input at the door, so an input whose first byte is odd is taken as a metadata copy
// whose checksums the harness fills in itself: byte 1 picks the metadata size, byte 2 the slot
// count, the rest is the copy, put into every slot behind a sound geometry. Other inputs are
// read as they are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/image/byte_stream.h"
#include "engine/image/lp_bytes.h"
#include "engine/image/lp_format.h"
#include "engine/image/lp_metadata.h"

namespace {

using namespace tolvin::block;

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
    size_t Read(char* buffer, size_t size) override {
        const size_t n = std::min(size, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    bool Failed() const override { return false; }

private:
    const std::string& bytes_;
    size_t at_ = 0;
};

// The checksums of a copy filled in where its header's sizes let them be.
void FillChecksums(std::string& copy) {
    if (copy.size() < lp::kHeaderBytesV0) return;
    const auto* at = reinterpret_cast<const unsigned char*>(copy.data());
    const std::uint32_t headerBytes = lp::Get32(at + 8);
    const std::uint32_t tablesBytes = lp::Get32(at + lp::kTablesSizeAt);
    if (headerBytes < lp::kHeaderBytesV0 || headerBytes > copy.size()) return;
    if (tablesBytes <= copy.size() - headerBytes) {
        const lp::Digest tables = lp::Sha256(at + headerBytes, tablesBytes);
        std::memcpy(copy.data() + lp::kTablesChecksumAt, tables.data(), tables.size());
    }
    const lp::Digest header = lp::Sha256Without(at, headerBytes, lp::kHeaderChecksumAt);
    std::memcpy(copy.data() + lp::kHeaderChecksumAt, header.data(), header.size());
}

std::string Image(const LpGeometry& geometry, std::string copy) {
    copy.resize(geometry.MetadataMaxSize, '\0');
    std::string image(lp::kReservedBytes, '\0');
    image += SerializeLpGeometry(geometry) + SerializeLpGeometry(geometry);
    for (std::uint32_t i = 0; i < 2 * geometry.SlotCount; ++i) image += copy;
    return image;
}

LpReadResult Read(const std::string& image) {
    MemorySource source(image);
    return ReadLpMetadata(source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string image(reinterpret_cast<const char*>(data), size);
    if (size >= 3 && (data[0] & 1) != 0) {
        LpGeometry geometry;
        geometry.MetadataMaxSize = 4096u * (1u + data[1] % 4u);
        geometry.SlotCount = 1u + data[2] % 3u;
        geometry.LogicalBlockSize = 4096;
        std::string copy = image.substr(3, geometry.MetadataMaxSize);
        copy.resize(geometry.MetadataMaxSize, '\0');
        FillChecksums(copy);
        image = Image(geometry, copy);
    }
    const LpReadResult read = Read(image);
    if (!read.Ok()) {
        if (read.Detail.empty()) std::abort();
        return 0;
    }
    const std::string copy = SerializeLpMetadata(read.Metadata);
    if (copy.size() > read.Metadata.Geometry.MetadataMaxSize) std::abort();
    const LpReadResult again = Read(Image(read.Metadata.Geometry, copy));
    if (!again.AllCopiesAgree() || SerializeLpMetadata(again.Metadata) != copy) std::abort();
    return 0;
}
