// The reading half of the logical partition metadata: a super image's geometry and metadata
// copies, each checked before anything in it is believed.
#include "engine/image/lp_metadata.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/image/byte_stream.h"
#include "engine/image/lp_bytes.h"
#include "engine/image/lp_format.h"
#include "engine/image/partition_bound.h"

namespace tolvin::block {

namespace {

using namespace lp;

// The tools write 64 KiB of metadata per copy and a few slots; anything far larger is a
// damaged geometry, not a buffer to allocate or a stream to read through.
constexpr std::uint32_t kMaxMetadataBytes = 16u << 20;
// Together with the size limit this bounds the reading: 2 * 32 copies of 16 MiB are 1 GiB at most,
// through a buffer of one copy.
constexpr std::uint32_t kMaxSlots = 32;

// nettle and the field readers take unsigned bytes, while the buffers are strings. The pointer
// lasts only as long as the string is neither changed nor destroyed.
const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// A name field: the characters before the first NUL. Names become file names later on, so
// only letters, digits, '_', '-' and '.' pass, and never a name of dots alone.
bool ReadName(const unsigned char* field, std::string& name) {
    // The search is bounded because a name may fill all 36 bytes and then has no NUL.
    const auto* end = static_cast<const unsigned char*>(std::memchr(field, 0, kNameBytes));
    name.assign(reinterpret_cast<const char*>(field),
                end ? static_cast<std::size_t>(end - field) : kNameBytes);
    // Refuses "." and "..", which would name folders, while "a.b" goes on to the character test.
    if (name.empty() || name.find_first_not_of('.') == std::string::npos) return false;
    // Spelled-out ranges do not depend on the locale, and they keep out '/' and every byte above
    // ASCII.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

// The order of the tests decides what is reported: without the magic the image is simply no super
// image, and with it each later fault is one of a damaged geometry. The fields in geometry count
// only when the result is None.
LpProblem ParseGeometry(const unsigned char* block, LpGeometry& geometry) {
    if (Get32(block) != kGeometryMagic) return LpProblem::NotSuper;
    if (Get32(block + 4) != kGeometryStructBytes) return LpProblem::GeometryValues;
    const Digest digest = Sha256Without(block, kGeometryStructBytes, kGeometryChecksumAt);
    if (std::memcmp(digest.data(), block + kGeometryChecksumAt, digest.size()) != 0) {
        return LpProblem::GeometryChecksum;
    }
    geometry.MetadataMaxSize = Get32(block + 40);
    geometry.SlotCount = Get32(block + 44);
    geometry.LogicalBlockSize = Get32(block + 48);
    // The lower limit of 256 bytes matters to CopyParser, which reads header fields at fixed
    // offsets before it knows the header's size. A slot count of zero would leave no copy to read.
    if (geometry.SlotCount == 0 || geometry.SlotCount > kMaxSlots ||
        geometry.MetadataMaxSize < kHeaderBytesV2 || geometry.MetadataMaxSize > kMaxMetadataBytes ||
        geometry.MetadataMaxSize % kSectorBytes != 0 || geometry.LogicalBlockSize == 0 ||
        geometry.LogicalBlockSize % kSectorBytes != 0) {
        return LpProblem::GeometryValues;
    }
    return LpProblem::None;
}

// A table descriptor just as stored; its numbers may be used for addressing only after
// WithinTables and the entry size test in Header.
struct Table {
    std::uint32_t Offset = 0;
    std::uint32_t Count = 0;
    std::uint32_t EntryBytes = 0;
};

Table ReadTable(const unsigned char* at) {
    return {Get32(at), Get32(at + 4), Get32(at + 8)};
}

bool WithinTables(const Table& table, std::uint32_t tablesSize) {
    // The first test keeps the subtraction from wrapping, and the product of two 32-bit numbers
    // fits 64 bits. With 1000 bytes of tables, offset 900 and 2 entries of 52 bytes, 104 is more
    // than the 100 left, so the table is refused.
    return table.Offset <= tablesSize &&
           std::uint64_t{table.Count} * table.EntryBytes <= tablesSize - table.Offset;
}

// One copy of the metadata, copyBytes long (the geometry's maximum size). On success
// metadata holds it and used says how many of its bytes the header and tables take.
class CopyParser {
public:
    // Keeps references and a raw pointer into copy, so both arguments must outlive the parser and
    // copy must not change meanwhile.
    CopyParser(const LpGeometry& geometry, const std::string& copy)
        : geometry_(geometry), copy_(copy), at_(Bytes(copy)) {}

    // The order is fixed: Header finds the tables, and Partitions checks its extents against the
    // block devices and its group index against the groups, so both must be filled before it.
    // After a failure metadata may be half filled and is not to be used.
    LpProblem Parse(LpMetadata& metadata, std::size_t& used) {
        metadata = {};
        metadata.Geometry = geometry_;
        if (LpProblem problem = Header(metadata); problem != LpProblem::None) return problem;
        tables_ = at_ + headerBytes_;
        // Set as soon as the header is accepted, but of use only when Parse returns None.
        used = headerBytes_ + tablesSize_;
        if (LpProblem problem = BlockDevices(metadata); problem != LpProblem::None) return problem;
        if (LpProblem problem = Groups(metadata); problem != LpProblem::None) return problem;
        if (LpProblem problem = Partitions(metadata); problem != LpProblem::None) return problem;
        return Overlaps(metadata);
    }

private:
    LpProblem Header(LpMetadata& metadata) {
        if (Get32(at_) != kHeaderMagic) return LpProblem::HeaderMagic;
        metadata.MajorVersion = Get16(at_ + 4);
        metadata.MinorVersion = Get16(at_ + 6);
        if (metadata.MajorVersion != kMajorVersion || metadata.MinorVersion > kMaxMinorVersion) {
            return LpProblem::HeaderVersion;
        }
        headerBytes_ = Get32(at_ + 8);
        const std::size_t expected = metadata.MinorVersion >= kMinorVersionForExpandedHeader
                                         ? kHeaderBytesV2
                                         : kHeaderBytesV0;
        // The stored size must match the version exactly, 128 bytes for minor versions 0 and 1 and
        // 256 for 2, before it serves as the length to hash.
        if (headerBytes_ != expected) return LpProblem::HeaderValues;
        const Digest digest = Sha256Without(at_, headerBytes_, kHeaderChecksumAt);
        if (std::memcmp(digest.data(), at_ + kHeaderChecksumAt, digest.size()) != 0) {
            return LpProblem::HeaderChecksum;
        }
        // The shorter header has no flags field; at that offset its tables already begin, so
        // HeaderFlags keeps its default.
        if (headerBytes_ >= kHeaderBytesV2) metadata.HeaderFlags = Get32(at_ + kHeaderFlagsAt);
        tablesSize_ = Get32(at_ + kTablesSizeAt);
        // Cannot wrap: the geometry guarantees at least 256 bytes per copy, and the header takes
        // no more than that.
        if (tablesSize_ > copy_.size() - headerBytes_) return LpProblem::TableBounds;
        // The expected digest lies in the header, which its own checksum covers, so a change to a
        // table needs the tables checksum renewed first and the header checksum after it.
        const Digest tables = Sha256(at_ + headerBytes_, tablesSize_);
        if (std::memcmp(tables.data(), at_ + kTablesChecksumAt, tables.size()) != 0) {
            return LpProblem::TablesChecksum;
        }
        partitions_ = ReadTable(at_ + kPartitionsDescriptorAt);
        extents_ = ReadTable(at_ + kExtentsDescriptorAt);
        groups_ = ReadTable(at_ + kGroupsDescriptorAt);
        devices_ = ReadTable(at_ + kBlockDevicesDescriptorAt);
        for (const Table* table : {&partitions_, &extents_, &groups_, &devices_}) {
            if (!WithinTables(*table, tablesSize_)) return LpProblem::TableBounds;
        }
        // The loops below step by the constants and not by the stored sizes, so the bounds just
        // checked hold for them only if the two are equal.
        if (partitions_.EntryBytes != kPartitionEntryBytes ||
            extents_.EntryBytes != kExtentEntryBytes || groups_.EntryBytes != kGroupEntryBytes ||
            devices_.EntryBytes != kBlockDeviceEntryBytes) {
            return LpProblem::EntrySize;
        }
        return LpProblem::None;
    }

    LpProblem BlockDevices(LpMetadata& metadata) {
        // Device 0 is the super image itself, so a table without devices describes nothing usable.
        if (devices_.Count == 0) return LpProblem::BadBlockDevice;
        for (std::uint32_t i = 0; i < devices_.Count; ++i) {
            const unsigned char* entry = tables_ + devices_.Offset + i * kBlockDeviceEntryBytes;
            LpBlockDevice device;
            device.FirstLogicalSector = Get64(entry);
            device.Alignment = Get32(entry + 8);
            device.AlignmentOffset = Get32(entry + 12);
            device.Size = Get64(entry + 16);
            device.Flags = Get32(entry + 60);
            if (!ReadName(entry + 24, device.PartitionName)) return LpProblem::BadBlockDevice;
            // At least one sector of room for partitions; the first device keeps the metadata
            // below its first logical sector.
            const auto first = CheckedMul(device.FirstLogicalSector, kSectorBytes);
            // An overflowing product counts as bad, like a first sector at or past the end: sector
            // 2048 is byte 1048576, which a device of 1 MiB does not have.
            if (!first || *first >= device.Size) return LpProblem::BadBlockDevice;
            // With two slots of 64 KiB the metadata ends at 12288 + 4 * 65536 = 274432, so the
            // first logical sector must be 536 or higher. Otherwise partition data could overwrite
            // the metadata.
            if (i == 0 && *first < LpMetadataEnd(geometry_)) return LpProblem::BadBlockDevice;
            metadata.BlockDevices.push_back(std::move(device));
        }
        return LpProblem::None;
    }

    LpProblem Groups(LpMetadata& metadata) {
        std::set<std::string> names;
        for (std::uint32_t i = 0; i < groups_.Count; ++i) {
            const unsigned char* entry = tables_ + groups_.Offset + i * kGroupEntryBytes;
            LpGroup group;
            if (!ReadName(entry, group.Name)) return LpProblem::BadGroup;
            group.Flags = Get32(entry + 36);
            group.MaximumSize = Get64(entry + 40);
            // A second group of the same name is refused, so a name stands for one group.
            if (!names.insert(group.Name).second) return LpProblem::BadGroup;
            metadata.Groups.push_back(std::move(group));
        }
        return LpProblem::None;
    }

    // Checks one extent by its kind and fills it in. It needs metadata.BlockDevices complete,
    // since a linear extent is measured against its device.
    LpProblem Extent(const unsigned char* entry, const LpMetadata& metadata, LpExtent& extent) {
        extent.Sectors = Get64(entry);
        const std::uint32_t type = Get32(entry + 8);
        extent.DeviceSector = Get64(entry + 12);
        extent.Device = Get32(entry + 20);
        // An empty extent is refused, and Overlaps relies on that: each of its pieces covers at
        // least one sector.
        if (extent.Sectors == 0) return LpProblem::BadExtent;
        if (type == kTargetZero) {
            extent.Type = LpExtent::Kind::Zero;
            // A zero extent has no source, so a device or sector given for it marks a damaged
            // entry.
            return extent.DeviceSector == 0 && extent.Device == 0 ? LpProblem::None
                                                                  : LpProblem::BadExtent;
        }
        if (type != kTargetLinear || extent.Device >= metadata.BlockDevices.size()) {
            return LpProblem::BadExtent;
        }
        extent.Type = LpExtent::Kind::Linear;
        const LpBlockDevice& device = metadata.BlockDevices[extent.Device];
        const auto end = CheckedAdd(extent.DeviceSector, extent.Sectors);
        // The end is exclusive: on a device of 2048 sectors an extent at 2000 may have 48 sectors
        // but not 49. The start must lie at or past the first logical sector, which on device 0
        // keeps it off the metadata.
        if (extent.DeviceSector < device.FirstLogicalSector || !end ||
            *end > device.Size / kSectorBytes) {
            return LpProblem::BadExtent;
        }
        return LpProblem::None;
    }

    LpProblem Partitions(LpMetadata& metadata) {
        // Minor version 0 knows fewer attributes; a bit outside the version's set makes the
        // partition bad instead of being ignored.
        const std::uint32_t allowed = metadata.MinorVersion >= kMinorVersionForUpdatedAttribute
                                          ? kAttributesV1
                                          : kAttributesV0;
        std::set<std::string> names;
        // Each extent belongs to one partition at most: partitions sharing a long list would
        // cost the square of the table in memory and time.
        std::vector<bool> owned(extents_.Count, false);
        for (std::uint32_t i = 0; i < partitions_.Count; ++i) {
            const unsigned char* entry = tables_ + partitions_.Offset + i * kPartitionEntryBytes;
            LpPartition partition;
            if (!ReadName(entry, partition.Name)) return LpProblem::BadPartition;
            partition.Attributes = Get32(entry + 36);
            const std::uint32_t firstExtent = Get32(entry + 40);
            const std::uint32_t extentCount = Get32(entry + 44);
            partition.Group = Get32(entry + 48);
            // The sum is taken in 64 bits, so a huge first index cannot wrap to a small one. Once
            // it passes, firstExtent + extentCount in the loop fits 32 bits as well. A count of
            // zero is allowed and gives a partition of no bytes.
            if ((partition.Attributes & ~allowed) != 0 ||
                std::uint64_t{firstExtent} + extentCount > extents_.Count ||
                partition.Group >= metadata.Groups.size() || !names.insert(partition.Name).second) {
                return LpProblem::BadPartition;
            }
            std::uint64_t sectors = 0;
            for (std::uint32_t e = firstExtent; e < firstExtent + extentCount; ++e) {
                if (owned[e]) return LpProblem::BadPartition;
                owned[e] = true;
                LpExtent extent;
                if (LpProblem problem =
                        Extent(tables_ + extents_.Offset + e * kExtentEntryBytes, metadata, extent);
                    problem != LpProblem::None) {
                    return problem;
                }
                // A partition's length in bytes must be countable.
                const auto total = CheckedAdd(sectors, extent.Sectors);
                // The byte length is tested at every step because LpPartition::Bytes adds and
                // multiplies without checks: 2^55 sectors would be 2^64 bytes, one more than the
                // type holds.
                if (!total || !CheckedMul(*total, kSectorBytes)) return LpProblem::BadExtent;
                sectors = *total;
                partition.Extents.push_back(extent);
            }
            metadata.Partitions.push_back(std::move(partition));
        }
        return LpProblem::None;
    }

    // No two pieces of partitions may share a sector of a device: writing one would change
    // the other.
    static LpProblem Overlaps(const LpMetadata& metadata) {
        // Device, first sector and exclusive end of each linear extent. The end needs no overflow
        // check here, since Extent has made it already.
        std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>> pieces;
        for (const LpPartition& partition : metadata.Partitions) {
            for (const LpExtent& extent : partition.Extents) {
                // Zero extents occupy no sectors, so they can collide with nothing.
                if (extent.Type != LpExtent::Kind::Linear) continue;
                pieces.emplace_back(extent.Device, extent.DeviceSector,
                                    extent.DeviceSector + extent.Sectors);
            }
        }
        // Sorted by device, then by start. If any two pieces on a device overlap, some neighbours
        // do too, so one pass over adjacent pairs is enough.
        std::sort(pieces.begin(), pieces.end());
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            // Touching is allowed: after sectors 100 to 200 (exclusive) a piece may start at 200
            // but not at 199.
            if (std::get<0>(pieces[i]) == std::get<0>(pieces[i - 1]) &&
                std::get<1>(pieces[i]) < std::get<2>(pieces[i - 1])) {
                return LpProblem::OverlappingExtents;
            }
        }
        return LpProblem::None;
    }

    const LpGeometry& geometry_;
    const std::string& copy_;
    const unsigned char* at_;
    // Null until Header has succeeded; Parse sets it before a table is read.
    const unsigned char* tables_ = nullptr;
    std::size_t headerBytes_ = 0;
    std::uint32_t tablesSize_ = 0;
    Table partitions_, extents_, groups_, devices_;
};

// Fills size bytes from the stream: None, Truncated when it ends first, ReadFailed on a fault.
LpProblem ReadExactly(ByteSource& source, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // A read may return less than asked, so the loop goes on until size is reached. Zero bytes
        // mean the end or a fault, and only Failed tells which.
        const std::size_t got = source.Read(buffer + done, size - done);
        if (got == 0) return source.Failed() ? LpProblem::ReadFailed : LpProblem::Truncated;
        done += got;
    }
    return LpProblem::None;
}

std::string CopyName(std::uint32_t slot, bool backup) {
    return "slot " + std::to_string(slot) + (backup ? " backup" : " primary");
}

}  // namespace

std::uint64_t LpPartition::Bytes() const {
    // Counts zero extents too, as they are part of the partition's length. Extents of 2048 and 8
    // sectors give 2056 * 512 = 1052672 bytes.
    std::uint64_t sectors = 0;
    for (const LpExtent& extent : Extents) sectors += extent.Sectors;
    return sectors * lp::kSectorBytes;
}

// The pointer leads into Partitions, so it is valid only while that vector stays unchanged; null
// when no name matches exactly, letter case included.
const LpPartition* LpMetadata::Find(const std::string& name) const {
    for (const LpPartition& partition : Partitions) {
        if (partition.Name == name) return &partition;
    }
    return nullptr;
}

// Stricter than a successful read, which needs one sound geometry and one sound copy of slot 0:
// here both geometries and the copies of all slots must be sound and alike.
bool LpReadResult::AllCopiesAgree() const {
    if (!Ok() || PrimaryGeometry != LpProblem::None || BackupGeometry != LpProblem::None) {
        return false;
    }
    return std::all_of(Copies.begin(), Copies.end(), [](const LpCopy& copy) {
        return copy.Problem == LpProblem::None && copy.SameAsTaken;
    });
}

std::uint64_t LpPrimaryMetadataOffset(const LpGeometry& geometry, std::uint32_t slot) {
    // The widening to 64 bits comes before the multiplication. Slot 1 with 64 KiB copies starts at
    // 12288 + 65536 = 77824.
    return lp::kFirstMetadataOffset + std::uint64_t{geometry.MetadataMaxSize} * slot;
}

std::uint64_t LpBackupMetadataOffset(const LpGeometry& geometry, std::uint32_t slot) {
    // The backups begin where a primary after the last slot would: with two slots of 64 KiB, at
    // 12288 + 131072 = 143360.
    return LpPrimaryMetadataOffset(geometry, geometry.SlotCount) +
           std::uint64_t{geometry.MetadataMaxSize} * slot;
}

std::uint64_t LpMetadataEnd(const LpGeometry& geometry) {
    // One past the last backup, again by asking for the slot after the last.
    return LpBackupMetadataOffset(geometry, geometry.SlotCount);
}

LpReadResult ReadLpMetadata(const std::string& superPath) {
    const auto source = OpenFileSource(superPath);
    if (!source) {
        LpReadResult result;
        result.Problem = LpProblem::CannotOpen;
        result.Detail = "cannot open " + superPath;
        return result;
    }
    return ReadLpMetadata(*source);
}

// Reads strictly forward and never seeks, so super must stand at its first byte. One sound copy of
// slot 0 is enough for success; what is wrong with the other copies goes into Copies and Detail.
LpReadResult ReadLpMetadata(ByteSource& super) {
    LpReadResult result;
    // The first 12288 bytes: the reserved block and both geometries.
    std::string head(kFirstMetadataOffset, '\0');
    if (LpProblem problem = ReadExactly(super, head.data(), head.size());
        problem != LpProblem::None) {
        result.Problem = problem;
        result.Detail = "the image ends before its geometry";
        return result;
    }
    LpGeometry primary;
    LpGeometry backup;
    result.PrimaryGeometry = ParseGeometry(Bytes(head) + kPrimaryGeometryOffset, primary);
    result.BackupGeometry = ParseGeometry(Bytes(head) + kBackupGeometryOffset, backup);
    // The values are compared only if both copies are sound, because a failed ParseGeometry may
    // leave its output empty or half filled.
    if (result.PrimaryGeometry == LpProblem::None && result.BackupGeometry == LpProblem::None &&
        std::tie(primary.MetadataMaxSize, primary.SlotCount, primary.LogicalBlockSize) !=
            std::tie(backup.MetadataMaxSize, backup.SlotCount, backup.LogicalBlockSize)) {
        // Two sound copies that disagree: the primary is the one the device reads.
        result.BackupGeometry = LpProblem::GeometryValues;
    }
    if (result.PrimaryGeometry != LpProblem::None && result.BackupGeometry != LpProblem::None) {
        // A geometry with the magic says more about what is wrong than one without.
        result.Problem = result.PrimaryGeometry == LpProblem::NotSuper ? result.BackupGeometry
                                                                       : result.PrimaryGeometry;
        result.Detail = std::string("geometry: ") + LpProblemName(result.Problem);
        return result;
    }
    // The backup is used only when the primary is unsound. From here on all offsets and sizes
    // depend on this choice.
    const LpGeometry geometry = result.PrimaryGeometry == LpProblem::None ? primary : backup;

    // Every copy in the order they lie: the primaries of all slots, then the backups.
    std::string copy(geometry.MetadataMaxSize, '\0');
    // Once the stream ends or fails, each remaining copy gets the same problem without another
    // read, so Copies still holds an entry for every slot.
    LpProblem streamProblem = LpProblem::None;
    std::vector<Digest> digests;
    LpMetadata taken;
    bool haveTaken = false;
    Digest takenDigest{};
    LpProblem slot0Primary = LpProblem::None;
    for (std::uint32_t index = 0; index < 2 * geometry.SlotCount; ++index) {
        LpCopy state;
        state.Backup = index >= geometry.SlotCount;
        state.Slot = state.Backup ? index - geometry.SlotCount : index;
        if (streamProblem == LpProblem::None) {
            streamProblem = ReadExactly(super, copy.data(), copy.size());
        }
        LpMetadata metadata;
        std::size_t used = 0;
        state.Problem = streamProblem != LpProblem::None
                            ? streamProblem
                            : CopyParser(geometry, copy).Parse(metadata, used);
        Digest digest{};
        // Only the header and the tables are hashed, so copies that differ just in the unused
        // bytes behind them count as the same.
        if (state.Problem == LpProblem::None) digest = Sha256(Bytes(copy), used);
        if (state.Slot == 0 && !state.Backup) slot0Primary = state.Problem;
        // Only slot 0 can be taken: its primary, or its backup if the primary is unsound. A sound
        // copy in another slot does not replace it.
        if (state.Slot == 0 && !haveTaken && state.Problem == LpProblem::None) {
            taken = std::move(metadata);
            takenDigest = digest;
            haveTaken = true;
        }
        // Pushed for unsound copies too, as zeros, to keep digests and Copies in step by index.
        digests.push_back(digest);
        result.Copies.push_back(state);
    }
    // A pass of its own, as the taken copy may come late: with two slots the order is primary 0,
    // primary 1, backup 0, backup 1, so a taken backup 0 is known only after primary 1 was read.
    for (std::size_t i = 0; i < result.Copies.size(); ++i) {
        result.Copies[i].SameAsTaken =
            haveTaken && result.Copies[i].Problem == LpProblem::None && digests[i] == takenDigest;
    }
    if (!haveTaken) {
        // Reports the fault of slot 0's primary, even if its backup failed for another reason.
        result.Problem = slot0Primary;
        result.Detail = CopyName(0, false) + ": " + LpProblemName(slot0Primary);
        return result;
    }
    result.Metadata = std::move(taken);
    // The read has succeeded by now, so Detail serves as a note, such as "slot 0 primary: header
    // checksum; slot 1 backup: differs". It stays empty when all copies agree.
    for (const LpCopy& state : result.Copies) {
        if (state.Problem == LpProblem::None && state.SameAsTaken) continue;
        if (!result.Detail.empty()) result.Detail += "; ";
        result.Detail +=
            CopyName(state.Slot, state.Backup) + ": " +
            (state.Problem == LpProblem::None ? "differs" : LpProblemName(state.Problem));
    }
    return result;
}

// The texts are fragments, made to follow "geometry: " or the name of a copy.
const char* LpProblemName(LpProblem problem) {
    switch (problem) {
        case LpProblem::None:
            return "sound";
        case LpProblem::CannotOpen:
            return "cannot be opened";
        case LpProblem::ReadFailed:
            return "read failed";
        case LpProblem::Truncated:
            return "the image ends early";
        case LpProblem::NotSuper:
            return "no geometry magic";
        case LpProblem::GeometryChecksum:
            return "geometry checksum";
        case LpProblem::GeometryValues:
            return "geometry values";
        case LpProblem::HeaderMagic:
            return "no header magic";
        case LpProblem::HeaderVersion:
            return "header version";
        case LpProblem::HeaderChecksum:
            return "header checksum";
        case LpProblem::HeaderValues:
            return "header size";
        case LpProblem::TablesChecksum:
            return "tables checksum";
        case LpProblem::TableBounds:
            return "table out of bounds";
        case LpProblem::EntrySize:
            return "table entry size";
        case LpProblem::BadPartition:
            return "partition entry";
        case LpProblem::BadExtent:
            return "extent entry";
        case LpProblem::OverlappingExtents:
            return "overlapping extents";
        case LpProblem::BadBlockDevice:
            return "block device entry";
        case LpProblem::BadGroup:
            return "group entry";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new LpProblem lacks its text.
    return "unknown";
}

}  // namespace tolvin::block
