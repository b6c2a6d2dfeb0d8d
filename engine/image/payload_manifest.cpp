// The header and the manifest of a payload.bin, and the checks of one partition's numbers.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "engine/image/payload.h"
#include "engine/image/protobuf_wire.h"
#include "engine/os/fd_io.h"

namespace tolvin::block {

namespace {

// The terminating NUL plays no part in the match: compare(0, 4, kMagic) measures kMagic as a C
// string, so four characters meet the header's first four.
constexpr char kMagic[] = "CrAU";
constexpr std::uint64_t kMajorVersion = 2;
// Magic, major version, manifest size, metadata signature size: 24 bytes, so the fields start at
// offsets 0, 4, 12 and 20, which ReadPayload passes to Be as literals.
constexpr std::uint64_t kHeaderBytes = 4 + 8 + 8 + 4;
// A full payload of every partition of a phone has a manifest of a few MiB at most. The
// counts below bound what a manifest within that size decodes into.
constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{32} << 20;
// Each limit is tested before the entry is added. The 256th partition is still taken, the 257th
// refused without being stored.
constexpr size_t kMaxPartitions = 256;
constexpr size_t kMaxOperations = size_t{1} << 20;
constexpr size_t kMaxExtents = size_t{1} << 22;

// The field numbers of update_engine's update_metadata.proto that Tolvin reads.
namespace field {
// Field numbers count within their own message, so the same number returns under several prefixes.
// A constant has meaning only in the decoder method of its message.
constexpr std::uint32_t kManifestBlockSize = 3;
constexpr std::uint32_t kManifestMinorVersion = 12;
constexpr std::uint32_t kManifestPartitions = 13;
constexpr std::uint32_t kPartitionName = 1;
constexpr std::uint32_t kPartitionNewInfo = 7;
constexpr std::uint32_t kPartitionOperations = 8;
constexpr std::uint32_t kInfoSize = 1;
constexpr std::uint32_t kInfoHash = 2;
constexpr std::uint32_t kOperationType = 1;
constexpr std::uint32_t kOperationDataOffset = 2;
constexpr std::uint32_t kOperationDataLength = 3;
constexpr std::uint32_t kOperationDestination = 6;
constexpr std::uint32_t kOperationDataSha256 = 8;
constexpr std::uint32_t kExtentStartBlock = 1;
constexpr std::uint32_t kExtentNumBlocks = 2;
}  // namespace field

// Reads size bytes from at as a big-endian number: 01 02 gives 1 << 8 | 2 = 258. The caller keeps
// at + size within bytes and size at 8 or less. The cast to uint8_t matters where char is signed:
// a byte of 0x80 or more would otherwise widen to a negative number and set all the higher bits.
std::uint64_t Be(std::string_view bytes, size_t at, size_t size) {
    std::uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return value;
}

// Decodes the manifest's messages, counting what they hold against the limits. Each Decode
// returns false at the first fault, with why in problem.
class ManifestDecoder {
public:
    // Set by Bad or TooMany and never cleared, like the counters below, so a decoder serves one
    // manifest.
    std::string problem;

    // Fields may come in any order. Unknown ones are passed over, a repeated number overwrites the
    // earlier one, and an absent block size leaves the struct's default. Whether the block size
    // makes sense is left to ReadPayload.
    bool Manifest(std::string_view bytes, PayloadManifest& manifest) {
        WireReader reader(bytes);
        WireField f;
        while (reader.Next(f)) {
            if (f.Number == field::kManifestBlockSize) {
                if (!Number(f, manifest.BlockSize)) return false;
            } else if (f.Number == field::kManifestMinorVersion) {
                std::uint64_t minor = 0;
                if (!Number(f, minor) || minor > UINT32_MAX) return Bad();
                manifest.MinorVersion = static_cast<std::uint32_t>(minor);
            } else if (f.Number == field::kManifestPartitions) {
                // Entries are added first and filled in place. The reference stays good because
                // decoding a partition grows only that partition's own vectors. A fault leaves a
                // half-filled entry behind, which ReadPayload drops with the whole manifest.
                if (manifest.Partitions.size() == kMaxPartitions) return TooMany("partitions");
                if (!Partition(f, manifest.Partitions.emplace_back())) return false;
            }
        }
        // Next returns false both at the end of the bytes and at a fault; only Failed tells the
        // two apart.
        return !reader.Failed() || Bad();
    }

private:
    // Totals over the whole manifest, not per partition or per operation, so splitting the entries
    // among many partitions does not raise the limits.
    size_t operations_ = 0;
    size_t extents_ = 0;

    // Keeps a reason that is already there, so a caller may return Bad() after a helper that has
    // failed with its own. Returns false so that it can end a return statement.
    bool Bad() {
        if (problem.empty()) problem = "the manifest does not decode";
        return false;
    }
    bool TooMany(const char* what) {
        problem = std::string("the manifest lists more ") + what + " than a payload has";
        return false;
    }
    // A known field number with another wire type is a fault, not an unknown field to pass over.
    // value is untouched then.
    bool Number(const WireField& f, std::uint64_t& value) {
        if (f.Type != WireType::Varint) return Bad();
        value = f.Value;
        return true;
    }
    // Copies, since f.Bytes is a view into the manifest's buffer, which is gone once ReadPayload
    // returns.
    bool Bytes(const WireField& f, std::string& value) {
        if (f.Type != WireType::Bytes) return Bad();
        value.assign(f.Bytes);
        return true;
    }

    // Decodes one nested message with a reader of its own over just that message's bytes, so a
    // fault in its lengths cannot run into the next partition.
    bool Partition(const WireField& message, PayloadPartition& partition) {
        if (message.Type != WireType::Bytes) return Bad();
        WireReader reader(message.Bytes);
        WireField f;
        bool named = false;
        while (reader.Next(f)) {
            if (f.Number == field::kPartitionName) {
                if (!Bytes(f, partition.Name)) return false;
                named = true;
            } else if (f.Number == field::kPartitionNewInfo) {
                if (!Info(f, partition)) return false;
            } else if (f.Number == field::kPartitionOperations) {
                // Counted before emplace_back, so the operation over the limit takes no memory.
                if (++operations_ > kMaxOperations) return TooMany("operations");
                if (!Operation(f, partition.Operations.emplace_back())) return false;
            }
        }
        // The name is a required field.
        return (!reader.Failed() && named) || Bad();
    }

    // HasSize tells a size of 0 from a size that was not given; CheckPayloadPartition refuses only
    // the second. A missing hash leaves Hash empty, and extraction then skips reading the image
    // back.
    bool Info(const WireField& message, PayloadPartition& partition) {
        if (message.Type != WireType::Bytes) return Bad();
        WireReader reader(message.Bytes);
        WireField f;
        while (reader.Next(f)) {
            if (f.Number == field::kInfoSize) {
                if (!Number(f, partition.Size)) return false;
                partition.HasSize = true;
            } else if (f.Number == field::kInfoHash) {
                if (!Bytes(f, partition.Hash)) return false;
            }
        }
        return !reader.Failed() || Bad();
    }

    // The type must be present: Type starts at 0, which is Replace, so an operation without one
    // would otherwise pass for a plain write.
    bool Operation(const WireField& message, PayloadOperation& operation) {
        if (message.Type != WireType::Bytes) return Bad();
        WireReader reader(message.Bytes);
        WireField f;
        bool typed = false;
        while (reader.Next(f)) {
            std::uint64_t type = 0;
            switch (f.Number) {
                case field::kOperationType:
                    // Refused rather than cut to 32 bits: 2^32 + 6 would turn into 6 and be taken
                    // for Zero.
                    if (!Number(f, type) || type > UINT32_MAX) return Bad();
                    operation.Type = static_cast<std::uint32_t>(type);
                    typed = true;
                    break;
                case field::kOperationDataOffset:
                    if (!Number(f, operation.DataOffset)) return false;
                    break;
                case field::kOperationDataLength:
                    if (!Number(f, operation.DataLength)) return false;
                    break;
                case field::kOperationDestination:
                    if (++extents_ > kMaxExtents) return TooMany("extents");
                    if (!Extent(f, operation.Destination.emplace_back())) return false;
                    break;
                case field::kOperationDataSha256:
                    if (!Bytes(f, operation.DataSha256)) return false;
                    break;
                default:
                    break;
            }
        }
        return (!reader.Failed() && typed) || Bad();
    }

    // A field left out stays 0. An extent with no blocks therefore decodes, and is refused later
    // by CheckPayloadPartition.
    bool Extent(const WireField& message, PayloadExtent& extent) {
        if (message.Type != WireType::Bytes) return Bad();
        WireReader reader(message.Bytes);
        WireField f;
        while (reader.Next(f)) {
            if (f.Number == field::kExtentStartBlock) {
                if (!Number(f, extent.StartBlock)) return false;
            } else if (f.Number == field::kExtentNumBlocks) {
                if (!Number(f, extent.NumBlocks)) return false;
            }
        }
        return !reader.Failed() || Bad();
    }
};

// Starts from a fresh PayloadReading, so a refusal carries an empty manifest and nothing half
// decoded.
PayloadReading Refused(PayloadStatus status, std::string detail) {
    PayloadReading reading;
    reading.Status = status;
    reading.Detail = std::move(detail);
    return reading;
}

PayloadResult Refusal(PayloadStatus status, std::string detail) {
    return {status, std::move(detail)};
}

// The name of an operation type that needs the old partition, or nullptr for the other numbers,
// both those that can be written and those not known. The name becomes the detail of the refusal.
const char* DeltaName(std::uint32_t type) {
    switch (type) {
        case 2:
            return "MOVE";
        case 3:
            return "BSDIFF";
        case 4:
            return "SOURCE_COPY";
        case 5:
            return "SOURCE_BSDIFF";
        case 9:
            return "PUFFDIFF";
        case 10:
            return "BROTLI_BSDIFF";
        case 11:
            return "ZUCCHINI";
        case 12:
            return "LZ4DIFF_BSDIFF";
        case 13:
            return "LZ4DIFF_PUFFDIFF";
        default:
            return nullptr;
    }
}

// The types that carry a blob, whose data range and room on the disk have to be checked.
bool Writes(std::uint32_t type) {
    using T = PayloadOperationType;
    return type == static_cast<std::uint32_t>(T::Replace) ||
           type == static_cast<std::uint32_t>(T::ReplaceBz) ||
           type == static_cast<std::uint32_t>(T::ReplaceXz);
}

// The types that leave their blocks as holes; they have extents but no data to check.
bool Clears(std::uint32_t type) {
    return type == static_cast<std::uint32_t>(PayloadOperationType::Zero) ||
           type == static_cast<std::uint32_t>(PayloadOperationType::Discard);
}

}  // namespace

// Checks go from the start of the header onwards, so a short file gets the most telling answer its
// bytes allow. Sizes are tested against the file before anything is allocated from them.
PayloadReading ReadPayload(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0) {
        return Refused(PayloadStatus::CannotOpen, {});
    }
    const auto fileBytes = static_cast<std::uint64_t>(info.st_size);
    std::string header(kHeaderBytes, '\0');
    // A file shorter than the header is read as far as it goes; each test below first makes sure
    // that have covers the bytes it looks at.
    const size_t have = static_cast<size_t>(std::min<std::uint64_t>(fileBytes, kHeaderBytes));
    if (!ReadAllAt(file.Get(), header.data(), have, 0)) {
        return Refused(PayloadStatus::ReadFailed, {});
    }
    if (have < 4 || header.compare(0, 4, kMagic) != 0) {
        return Refused(PayloadStatus::NotPayload, "it does not start with CrAU");
    }
    if (have < 12) return Refused(PayloadStatus::Malformed, "its header is cut short");
    // Looked at before the full header is asked for, so a file of 12 to 23 bytes with another
    // major version is still told as an unsupported version.
    const std::uint64_t version = Be(header, 4, 8);
    if (version != kMajorVersion) {
        return Refused(PayloadStatus::UnsupportedVersion,
                       "major version " + std::to_string(version));
    }
    if (have < kHeaderBytes) return Refused(PayloadStatus::Malformed, "its header is cut short");
    const std::uint64_t manifestBytes = Be(header, 12, 8);
    const std::uint64_t signatureBytes = Be(header, 20, 4);
    // The file holds at least the 24 header bytes here, so the subtraction cannot wrap, while
    // adding an unchecked 64-bit size could. With a file of 1000 bytes and a manifest of 900, the
    // next check leaves 76 for the signature.
    if (manifestBytes > fileBytes - kHeaderBytes) {
        return Refused(PayloadStatus::Malformed, "the manifest goes past the end of the file");
    }
    if (signatureBytes > fileBytes - kHeaderBytes - manifestBytes) {
        return Refused(PayloadStatus::Malformed,
                       "the metadata signature goes past the end of the file");
    }
    if (manifestBytes > kMaxManifestBytes) {
        return Refused(PayloadStatus::Malformed, "the manifest is larger than a payload's is");
    }
    std::string bytes(static_cast<size_t>(manifestBytes), '\0');
    if (!ReadAllAt(file.Get(), bytes.data(), bytes.size(), kHeaderBytes)) {
        return Refused(PayloadStatus::ReadFailed, {});
    }
    PayloadReading reading;
    ManifestDecoder decoder;
    if (!decoder.Manifest(bytes, reading.Manifest)) {
        return Refused(PayloadStatus::Malformed, decoder.problem);
    }
    PayloadManifest& manifest = reading.Manifest;
    // Blocks of a power of two the file systems use; any other size is no real payload's.
    if (manifest.BlockSize < 512 || manifest.BlockSize > 65536 ||
        (manifest.BlockSize & (manifest.BlockSize - 1)) != 0) {
        return Refused(PayloadStatus::Malformed,
                       "block size " + std::to_string(manifest.BlockSize));
    }
    // Both sizes were checked against the file, so DataStart is at most fileBytes. In a file of
    // 1000 bytes, a manifest of 900 and a signature of 50 give DataStart 974 and DataBytes 26.
    manifest.DataStart = kHeaderBytes + manifestBytes + signatureBytes;
    manifest.DataBytes = fileBytes - manifest.DataStart;
    return reading;
}

// Names must match exactly, and the first of two equal ones wins. The pointer goes into
// manifest.Partitions, so it lasts only as long as that vector stays unchanged.
const PayloadPartition* FindPayloadPartition(const PayloadManifest& manifest,
                                             const std::string& name) {
    for (const auto& partition : manifest.Partitions) {
        if (partition.Name == name) return &partition;
    }
    return nullptr;
}

// ExtractPayloadPartition runs this before it opens the image for writing, so a refusal here
// leaves a file already at that path alone. Its arithmetic on offsets and blocks relies on these
// checks.
PayloadResult CheckPayloadPartition(const PayloadManifest& manifest,
                                    const PayloadPartition& partition,
                                    const PartitionBound& bound) {
    const std::uint64_t blockSize = manifest.BlockSize;
    if (!partition.HasSize) return Refusal(PayloadStatus::Malformed, "no partition size");
    // Extraction writes and counts in whole blocks, so a remainder would belong to no block.
    if (partition.Size % blockSize != 0) {
        return Refusal(PayloadStatus::Malformed, "a partition size of part of a block");
    }
    const std::uint64_t blocks = partition.Size / blockSize;
    // The bound counts blocks of kBlockSize, not of the manifest's block size, so the two sides
    // are compared in bytes.
    if (partition.Size > std::min(bound.MaxBlocks, kMaxImageBlocks) * kBlockSize) {
        return Refusal(PayloadStatus::OutOfBounds, {});
    }
    // Gathers the extents of all operations, cleared ones too, because two different operations
    // must not share a block either.
    std::vector<PayloadExtent> all;
    std::uint64_t dataBlocks = 0;
    for (const auto& operation : partition.Operations) {
        // Asked before the unknown types, so that a delta is told by its name. The operations
        // decide this, not the manifest's MinorVersion.
        if (const char* delta = DeltaName(operation.Type)) {
            return Refusal(PayloadStatus::Delta, delta);
        }
        if (!Writes(operation.Type) && !Clears(operation.Type)) {
            return Refusal(PayloadStatus::UnknownOperation,
                           "operation type " + std::to_string(operation.Type));
        }
        std::uint64_t opBlocks = 0;
        for (const auto& extent : operation.Destination) {
            // CheckedAdd gives no value when the sum overflows. In a partition of 100 blocks,
            // start 90 with 10 blocks ends at 100 and fits; start 91 with 10 does not.
            const auto end = CheckedAdd(extent.StartBlock, extent.NumBlocks);
            if (extent.NumBlocks == 0) return Refusal(PayloadStatus::Malformed, "an empty extent");
            if (!end || *end > blocks) {
                return Refusal(PayloadStatus::Malformed, "an extent past the end of the partition");
            }
            opBlocks += extent.NumBlocks;  // at most the partition's blocks per extent: no wrap
            all.push_back(extent);
        }
        // Zero and Discard stop here: extraction reads no data for them, and their holes need no
        // room.
        if (!Writes(operation.Type)) continue;
        // DataOffset counts from DataStart, hence the comparison with DataBytes and not with the
        // file's size.
        const auto dataEnd = CheckedAdd(operation.DataOffset, operation.DataLength);
        if (!dataEnd || *dataEnd > manifest.DataBytes) {
            return Refusal(PayloadStatus::Malformed, "data past the end of the file");
        }
        if (operation.DataLength == 0 || opBlocks == 0) {
            return Refusal(PayloadStatus::Malformed, "an operation without data or blocks");
        }
        dataBlocks += opBlocks;
    }
    // Once sorted by start, comparing neighbours is enough. Extents that only touch are fine:
    // blocks 0 to 3 and a start at 4 give 4 > 4, false; a start at 3 gives 4 > 3, an overlap.
    // Equal starts are always caught, as empty extents were refused above.
    std::sort(all.begin(), all.end(), [](const PayloadExtent& a, const PayloadExtent& b) {
        return a.StartBlock < b.StartBlock;
    });
    for (size_t i = 1; i < all.size(); ++i) {
        if (all[i - 1].StartBlock + all[i - 1].NumBlocks > all[i].StartBlock) {
            return Refusal(PayloadStatus::Malformed, "extents that overlap");
        }
    }
    // dataBlocks counts blocks without overlap now, so at most the partition's.
    if (dataBlocks * blockSize > bound.RoomBytes) return Refusal(PayloadStatus::DiskFull, {});
    return {};
}

// Several statuses share one failure, so the exact cause survives only in the PayloadStatus and
// its detail. A value outside the enum falls through to BadPayload at the end.
BlockFailure FailureFor(PayloadStatus status) {
    switch (status) {
        case PayloadStatus::Ok:
            return BlockFailure::None;
        case PayloadStatus::Stopped:
            return BlockFailure::Stopped;
        case PayloadStatus::CannotOpen:
        case PayloadStatus::ReadFailed:
        case PayloadStatus::WriteFailed:
            return BlockFailure::Io;
        case PayloadStatus::DiskFull:
            return BlockFailure::DiskFull;
        case PayloadStatus::Delta:
            return BlockFailure::Incremental;
        case PayloadStatus::DataDamaged:
            return BlockFailure::DataDamaged;
        case PayloadStatus::OutOfBounds:
            return BlockFailure::OutOfBounds;
        case PayloadStatus::NotPayload:
        case PayloadStatus::UnsupportedVersion:
        case PayloadStatus::Malformed:
        case PayloadStatus::NoPartition:
        case PayloadStatus::UnknownOperation:
            return BlockFailure::BadPayload;
    }
    return BlockFailure::BadPayload;
}

}  // namespace tolvin::block
