#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvin::block {

class ByteSource;

// What the geometry of a super image fixes for good: the room each metadata copy has, how
// many slots there are (each with a primary and a backup copy), and the unit of every
// partition's size.
struct LpGeometry {
    std::uint32_t MetadataMaxSize = 0;
    std::uint32_t SlotCount = 0;
    std::uint32_t LogicalBlockSize = 0;
};

// A piece of a logical partition: Sectors 512-byte sectors taken from block device Device at
// DeviceSector (Linear), or zeros (Zero).
struct LpExtent {
    enum class Kind { Linear, Zero };
    std::uint64_t Sectors = 0;
    Kind Type = Kind::Linear;
    std::uint64_t DeviceSector = 0;
    std::uint32_t Device = 0;
};

struct LpPartition {
    std::string Name;
    std::uint32_t Attributes = 0;
    std::uint32_t Group = 0;        // index into LpMetadata::Groups
    std::vector<LpExtent> Extents;  // in the order the partition's bytes run
    std::uint64_t Bytes() const;
};

struct LpGroup {
    std::string Name;
    std::uint32_t Flags = 0;
    std::uint64_t MaximumSize = 0;  // bytes; 0: no limit
};

// A physical partition the logical ones live on; the first is the super partition itself,
// which holds the metadata.
struct LpBlockDevice {
    std::uint64_t FirstLogicalSector = 0;
    std::uint32_t Alignment = 0;
    std::uint32_t AlignmentOffset = 0;
    std::uint64_t Size = 0;
    std::string PartitionName;
    std::uint32_t Flags = 0;
};

struct LpMetadata {
    LpGeometry Geometry;
    std::uint16_t MajorVersion = 0;
    std::uint16_t MinorVersion = 0;
    std::uint32_t HeaderFlags = 0;  // kept only by headers of minor version 2 and later
    std::vector<LpPartition> Partitions;
    std::vector<LpGroup> Groups;
    std::vector<LpBlockDevice> BlockDevices;

    const LpPartition* Find(const std::string& name) const;
};

// Why a super image's metadata, or one copy of it, is refused.
enum class LpProblem {
    None,
    CannotOpen,
    ReadFailed,
    Truncated,         // the file ends inside the geometry or the metadata
    NotSuper,          // neither geometry copy carries the magic
    GeometryChecksum,  // a geometry whose SHA-256 does not match
    GeometryValues,    // sizes the format does not allow, or too large to be true
    HeaderMagic,
    HeaderVersion,
    HeaderChecksum,
    HeaderValues,  // a header size that does not go with its version
    TablesChecksum,
    TableBounds,   // a table past the tables' size, or the tables past the metadata size
    EntrySize,     // a table whose entries are not the size the format gives them
    BadPartition,  // attributes, extent range, group or name out of place
    BadExtent,     // unknown type, unknown device, or past the device's usable space
    OverlappingExtents,
    BadBlockDevice,  // none, or one whose usable space overlaps the metadata
    BadGroup,
};

// How one of the copies of the metadata read: which slot, primary or backup, and either its
// problem or whether it says the same as the copy that was taken.
struct LpCopy {
    std::uint32_t Slot = 0;
    bool Backup = false;
    LpProblem Problem = LpProblem::None;
    bool SameAsTaken = false;
};

struct LpReadResult {
    LpProblem Problem = LpProblem::None;
    std::string Detail;   // what was wrong, for the log
    LpMetadata Metadata;  // slot 0's, from its primary copy or else its backup
    LpProblem PrimaryGeometry = LpProblem::None;
    LpProblem BackupGeometry = LpProblem::None;
    std::vector<LpCopy> Copies;  // every slot's primary copies, then its backup copies
    bool Ok() const { return Problem == LpProblem::None; }
    // Every geometry and metadata copy is sound and says the same.
    bool AllCopiesAgree() const;
};

// Reads the metadata of a super image: both geometry copies and every metadata copy, each
// checksum verified and every table bounds-checked. The metadata taken is slot 0's primary
// copy, or its backup when the primary is broken; a geometry copy that is broken is passed
// over for the other. Nothing read from the file sizes an allocation beyond the geometry's
// capped metadata size.
LpReadResult ReadLpMetadata(const std::string& superPath);
// The same from a stream that starts at the super image's first byte; it is read front to
// back through the backup copies and no further.
LpReadResult ReadLpMetadata(ByteSource& super);

const char* LpProblemName(LpProblem problem);

// The bytes of the format: a geometry block (4096 bytes, checksum filled in), and one copy of
// the metadata (header and tables, checksums filled in; not padded to the maximum size). The
// header is as long as MinorVersion asks; extents are stored partition by partition.
std::string SerializeLpGeometry(const LpGeometry& geometry);
std::string SerializeLpMetadata(const LpMetadata& metadata);

// Where copies lie in the super image.
std::uint64_t LpPrimaryMetadataOffset(const LpGeometry& geometry, std::uint32_t slot);
std::uint64_t LpBackupMetadataOffset(const LpGeometry& geometry, std::uint32_t slot);
// The first byte past every metadata copy.
std::uint64_t LpMetadataEnd(const LpGeometry& geometry);

}  // namespace tolvin::block
