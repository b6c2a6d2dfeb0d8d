#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/block_steps.h"
#include "engine/image/partition_bound.h"
#include "engine/os/progress.h"

namespace tolvin {
class StopSignal;
}

// An A/B package's payload.bin, as update_engine applies it: "CrAU", the major version and
// the manifest's size (big-endian u64 each), the metadata signature's size (big-endian u32),
// the manifest (a protocol buffer), the metadata signature, then the operations' data. Every
// number in it is the package's and is checked before it is used.
namespace tolvin::block {

enum class PayloadStatus {
    Ok,
    Stopped,
    CannotOpen,
    ReadFailed,
    WriteFailed,
    DiskFull,
    NotPayload,          // no "CrAU" at the start
    UnsupportedVersion,  // a major version other than 2
    Malformed,           // sizes past the file, a manifest that does not decode, bad extents
    NoPartition,         // the manifest names no such partition
    Delta,               // an operation needs the device's old partition
    UnknownOperation,    // an operation of a type Tolvin does not know
    DataDamaged,         // a blob or the partition does not match its SHA-256, or fails to decode
    OutOfBounds,         // the partition is larger than the largest image Tolvin makes
};

// The operation types Tolvin writes; the rest are the deltas and newer kinds.
enum class PayloadOperationType : std::uint32_t {
    Replace = 0,
    ReplaceBz = 1,
    Zero = 6,
    Discard = 7,
    ReplaceXz = 8,
};

struct PayloadExtent {
    std::uint64_t StartBlock = 0;
    std::uint64_t NumBlocks = 0;
};

struct PayloadOperation {
    std::uint32_t Type = 0;  // as the manifest numbers it (PayloadOperationType for the known)
    std::uint64_t DataOffset = 0;  // from the end of the metadata signature
    std::uint64_t DataLength = 0;
    std::vector<PayloadExtent> Destination;
    std::string DataSha256;  // raw bytes; empty when the manifest gives none
};

struct PayloadPartition {
    std::string Name;
    bool HasSize = false;
    std::uint64_t Size = 0;  // bytes of the new partition
    std::string Hash;        // SHA-256 of the new partition, raw bytes; empty when not given
    std::vector<PayloadOperation> Operations;
};

struct PayloadManifest {
    std::uint64_t BlockSize = 4096;
    std::uint32_t MinorVersion = 0;  // 0: a full payload
    std::vector<PayloadPartition> Partitions;
    std::uint64_t DataStart = 0;  // file offset the operations' data offsets count from
    std::uint64_t DataBytes = 0;  // bytes from there to the end of the file
};

struct PayloadReading {
    PayloadStatus Status = PayloadStatus::Ok;
    std::string Detail;  // what is wrong, in a few words, for a line
    PayloadManifest Manifest;
};

// Reads the header and decodes the manifest. Only the manifest is held in memory; a manifest
// larger than a real one could be, or one with more partitions, operations or extents than a
// real one has, is Malformed before it is decoded into memory.
PayloadReading ReadPayload(const std::string& path);

// The partition of that name; nullptr when the manifest has none.
const PayloadPartition* FindPayloadPartition(const PayloadManifest& manifest,
                                             const std::string& name);

struct PayloadResult {
    PayloadStatus Status = PayloadStatus::Ok;
    std::string Detail;
};

// Ok when the partition can be written from the payload alone: REPLACE, REPLACE_BZ,
// REPLACE_XZ, ZERO and DISCARD operations only, each blob inside the file, every extent
// inside the partition and none overlapping another, a size within the bound's blocks and
// data that fits in its room. Looks at the numbers only.
PayloadResult CheckPayloadPartition(const PayloadManifest& manifest,
                                    const PayloadPartition& partition, const PartitionBound& bound);

// Writes the partition's image to imagePath, created afresh and never through a link, as a
// sparse file: zeroed, discarded and all-zero blocks stay holes. The data streams through
// fixed buffers; each blob's SHA-256 and then the partition's are checked where the manifest
// gives them. stop is looked at between pieces of work; onPercent hears how far it is.
// Whatever fails, no image is left behind.
PayloadResult ExtractPayloadPartition(const std::string& payloadPath,
                                      const PayloadManifest& manifest,
                                      const PayloadPartition& partition,
                                      const std::string& imagePath, const PartitionBound& bound,
                                      StopSignal* stop, const PercentHandler& onPercent = {});

// How a line tells a refusal: the failure and, where the failure's sentence has room for one,
// the detail goes with it.
BlockFailure FailureFor(PayloadStatus status);

}  // namespace tolvin::block
