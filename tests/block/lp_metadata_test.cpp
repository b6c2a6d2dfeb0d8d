// The metadata of super images written by an independent writer (tests/support/make_super.py)
// read by the program, and logical partitions taken out of them.
#include "engine/image/lp_metadata.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/image/lp_format.h"
#include "engine/image/super_image.h"
#include "engine/os/stop_signal.h"
#include "tests/support/block_fixture.h"
#include "tests/support/super_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::AllocatedBytes;
using testing::DescribeSuperWithScript;
using testing::MakeExt4Image;
using testing::RandomBytes;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteSuperWithScript;

// Held as 64 bits, so products such as 32 * kMiB are worked out and compared as 64-bit values.
constexpr std::uint64_t kMiB = 1 << 20;
// Not a whole number of blocks: the partition holds it and zeros up to the next block.
constexpr std::size_t kVendorBytes = 3 * kMiB - 1000;

// A 32 MiB super image: system (a 4 MiB ext4 image, read-only) and vendor (random bytes) in
// group "main" of at most 24 MiB, laid out from the first 1 MiB boundary after the metadata.
std::string MakeSuper(const TempDir& dir, const std::vector<std::string>& extra = {}) {
    // The last argument is the image's size in MiB, which the metadata test reads back as 4 * kMiB
    // for system.
    MakeExt4Image(dir.Path() + "tree", {{"app/Notes/Notes.apk", RandomBytes(70000, 3)}},
                  dir.Path() + "system.img", 4);
    // The length is 3 * 1048576 - 1000 = 3144728 bytes, about 767.8 blocks of 4096, so the
    // partition takes 768 blocks, exactly 3 MiB, and its last 1000 bytes are padding.
    WriteFile(dir.Path() + "vendor.img", RandomBytes(kVendorBytes, 4));
    // A partition is given as name, group, attributes and source file. The 1 for system comes back
    // as kAttributeReadonly and the 0 for vendor as no attributes. Their order matters: system is
    // placed first, at 1 MiB, and vendor follows it at 5 MiB, and the tests rely on both the
    // sectors and the table order.
    std::vector<std::string> args{"--out",       dir.Path() + "super.img",
                                  "--size",      std::to_string(32 * kMiB),
                                  "--group",     "main:" + std::to_string(24 * kMiB),
                                  "--partition", "system:main:1:" + dir.Path() + "system.img",
                                  "--partition", "vendor:main:0:" + dir.Path() + "vendor.img"};
    // Extra options go after the usual ones, so a test can add a fault, a header version or
    // another alignment without repeating the layout.
    args.insert(args.end(), extra.begin(), extra.end());
    WriteSuperWithScript(args);
    // The image and its two source files live in the caller's folder, so dir must outlive whatever
    // reads the path. Tests also use system.img and vendor.img there as the expected contents.
    return dir.Path() + "super.img";
}

TEST(ReadLpMetadata, ReadsWhatAnIndependentWriterWrote) {
    TempDir dir;
    const LpReadResult read = ReadLpMetadata(MakeSuper(dir));
    // Stops the test here, since the field checks below mean nothing if no metadata was taken.
    ASSERT_TRUE(read.Ok()) << read.Detail;
    EXPECT_TRUE(read.AllCopiesAgree()) << read.Detail;
    ASSERT_EQ(read.Copies.size(), 4u);  // two slots, each a primary and a backup copy
    const LpMetadata& metadata = read.Metadata;
    EXPECT_EQ(metadata.Geometry.MetadataMaxSize, 65536u);
    EXPECT_EQ(metadata.Geometry.SlotCount, 2u);
    EXPECT_EQ(metadata.Geometry.LogicalBlockSize, 4096u);
    EXPECT_EQ(metadata.MajorVersion, 10);

    // The command line names only "main"; the writer adds "default" by itself at index 0.
    // Partitions refer to groups by index, so "main" has to be number 1.
    ASSERT_EQ(metadata.Groups.size(), 2u);
    EXPECT_EQ(metadata.Groups[0].Name, "default");
    EXPECT_EQ(metadata.Groups[0].MaximumSize, 0u);
    EXPECT_EQ(metadata.Groups[1].Name, "main");
    EXPECT_EQ(metadata.Groups[1].MaximumSize, 24 * kMiB);

    ASSERT_EQ(metadata.BlockDevices.size(), 1u);
    const LpBlockDevice& device = metadata.BlockDevices[0];
    EXPECT_EQ(device.PartitionName, "super");
    EXPECT_EQ(device.Size, 32 * kMiB);
    EXPECT_EQ(device.Alignment, kMiB);
    EXPECT_EQ(device.AlignmentOffset, 0u);
    // Sectors are 512 bytes, so the first MiB boundary is sector 1048576 / 512 = 2048. The system
    // extent below starts at this same sector.
    EXPECT_EQ(device.FirstLogicalSector, kMiB / 512);

    ASSERT_EQ(metadata.Partitions.size(), 2u);
    const LpPartition& system = metadata.Partitions[0];
    EXPECT_EQ(system.Name, "system");
    EXPECT_EQ(system.Attributes, lp::kAttributeReadonly);
    // The partition stores an index, so the name is looked up through the group table; at() throws
    // on an index past its end instead of reading beyond it.
    EXPECT_EQ(metadata.Groups.at(system.Group).Name, "main");
    EXPECT_EQ(system.Bytes(), 4 * kMiB);
    ASSERT_EQ(system.Extents.size(), 1u);
    EXPECT_EQ(system.Extents[0].Type, LpExtent::Kind::Linear);
    EXPECT_EQ(system.Extents[0].DeviceSector, kMiB / 512);
    const LpPartition* vendor = metadata.Find("vendor");
    // Find gives a null pointer for a name it does not have, so this must hold before the lines
    // below follow the pointer.
    ASSERT_NE(vendor, nullptr);
    EXPECT_EQ(vendor->Attributes, 0u);
    // The partition's size counts whole blocks: the 3144728 bytes of vendor.img are rounded up to
    // 3145728.
    EXPECT_EQ(vendor->Bytes(), 3 * kMiB);
    ASSERT_EQ(vendor->Extents.size(), 1u);
    // Vendor starts right after system: 1 MiB + 4 MiB = 5 MiB, which is sector 10240.
    EXPECT_EQ(vendor->Extents[0].DeviceSector, 5 * kMiB / 512);
}

// Each header version as the other writer lays it out: the program reads its fields and
// writes the same bytes back, checksums and all.
TEST(ReadLpMetadata, ReadsAndWritesEachHeaderVersion) {
    // HeaderBytes is the length of the header alone; the tables that follow have the same size in
    // each case.
    struct Case {
        int Minor;
        int Flags;
        std::size_t HeaderBytes;
    };
    // Minor versions 0 and 1 share the 128-byte header. Minor version 2 has the 256-byte one, and
    // it is the case given flags that are not zero, so losing them on reading or writing would
    // show.
    for (const Case& c : {Case{0, 0, 128}, Case{1, 0, 128}, Case{2, 3, 256}}) {
        SCOPED_TRACE(c.Minor);
        TempDir dir;
        // The alignment is 65536 here instead of the 1 MiB seen in the test above, so a writer
        // that put in a fixed value would not give the same bytes.
        const std::string super =
            MakeSuper(dir, {"--minor", std::to_string(c.Minor), "--header-flags",
                            std::to_string(c.Flags), "--alignment", "65536"});
        const LpReadResult read = ReadLpMetadata(super);
        ASSERT_TRUE(read.Ok()) << read.Detail;
        EXPECT_EQ(read.Metadata.MinorVersion, c.Minor);
        EXPECT_EQ(read.Metadata.HeaderFlags, static_cast<std::uint32_t>(c.Flags));
        // Built from the parsed fields alone, so a field the reader dropped or changed makes the
        // comparison below fail.
        const std::string copy = SerializeLpMetadata(read.Metadata);
        // The first copy of the metadata, in the whole 65536 bytes set aside for it. The tables
        // fill a small part of that room.
        const std::string onDisk = ReadFile(super).substr(lp::kFirstMetadataOffset, 65536);
        EXPECT_EQ(copy, onDisk.substr(0, copy.size()));
        // What follows the serialized bytes must be zeros; otherwise the other writer stored
        // something the program did not write back.
        EXPECT_EQ(onDisk.substr(copy.size()), std::string(65536 - copy.size(), '\0'));
        // After the header come 2 partitions of 52 bytes, 2 extents of 24, 2 groups of 48 and 1
        // block device of 64, together 312. That makes 440 bytes for minor versions 0 and 1, and
        // 568 for 2.
        EXPECT_EQ(copy.size(), c.HeaderBytes + 2 * 52 + 2 * 24 + 2 * 48 + 64);
        // The geometry is a block of its own ahead of the metadata, with its own checksum, so it
        // is written and compared separately.
        EXPECT_EQ(SerializeLpGeometry(read.Metadata.Geometry),
                  ReadFile(super).substr(lp::kPrimaryGeometryOffset, lp::kGeometryBytes));
    }
}

TEST(ReadLpMetadata, RefusesDamagedImagesWithTheirReason) {
    // Corruption is the fault's name as the writing script knows it, and Expected is the one
    // reason the program has to give for it.
    struct Case {
        const char* Corruption;
        LpProblem Expected;
    };
    const Case cases[] = {
        {"geometry-checksum", LpProblem::GeometryChecksum},
        {"geometry-slots", LpProblem::GeometryValues},
        {"header-checksum", LpProblem::HeaderChecksum},
        {"tables-checksum", LpProblem::TablesChecksum},
        {"table-past-size", LpProblem::TableBounds},
        {"tables-past-metadata", LpProblem::TableBounds},
        {"absurd-count", LpProblem::TableBounds},
        {"extent-past-device", LpProblem::BadExtent},
        {"shared-extents", LpProblem::BadPartition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Corruption);
        // A new folder for each case, so no image or source file is left over from the fault
        // before.
        TempDir dir;
        // Reading must end with a refusal in each of these cases, unlike the broken primary copy
        // further down, where a backup can stand in.
        const LpReadResult read = ReadLpMetadata(MakeSuper(dir, {"--corrupt", c.Corruption}));
        EXPECT_EQ(read.Problem, c.Expected) << LpProblemName(read.Problem) << ": " << read.Detail;
        EXPECT_FALSE(read.Detail.empty());
        // The independent reader refuses it as well: the damage is real.
        EXPECT_EQ(DescribeSuperWithScript(dir.Path() + "super.img"), "");
    }
}

TEST(ReadLpMetadata, RefusesWhatIsNoSuperImage) {
    TempDir dir;
    const std::string super = MakeSuper(dir);
    // 10000 bytes still hold the geometry magic at offset 4096, so the file is recognised as a
    // super image, but it ends before the metadata. The reason is therefore Truncated and not
    // NotSuper.
    WriteFile(dir.Path() + "short.img", ReadFile(super).substr(0, 10000));
    // Keeps the first metadata copy whole, 65536 bytes, and 100 bytes of what follows it, so the
    // next copy is cut short.
    const std::string head = ReadFile(super).substr(0, lp::kFirstMetadataOffset + 65536 + 100);
    WriteFile(dir.Path() + "cut.img", head);
    EXPECT_EQ(ReadLpMetadata(dir.Path() + "none.img").Problem, LpProblem::CannotOpen);
    // A plain ext4 image opens and is long enough, but has no super geometry.
    EXPECT_EQ(ReadLpMetadata(dir.Path() + "system.img").Problem, LpProblem::NotSuper);
    EXPECT_EQ(ReadLpMetadata(dir.Path() + "short.img").Problem, LpProblem::Truncated);
    // Slot 0's primary copy is whole: it is taken, and the copies cut off are told.
    const LpReadResult cut = ReadLpMetadata(dir.Path() + "cut.img");
    // A usable copy is enough for Ok; the trouble with the others shows in AllCopiesAgree and in
    // the entry for each copy.
    ASSERT_TRUE(cut.Ok()) << cut.Detail;
    EXPECT_FALSE(cut.AllCopiesAgree());
    EXPECT_EQ(cut.Copies.at(1).Problem, LpProblem::Truncated);
}

TEST(ReadLpMetadata, TakesTheBackupWhenThePrimaryIsBroken) {
    TempDir dir;
    const LpReadResult read = ReadLpMetadata(MakeSuper(dir, {"--corrupt", "primary-broken"}));
    ASSERT_TRUE(read.Ok()) << read.Detail;
    EXPECT_FALSE(read.AllCopiesAgree());
    // The indexes below run to 3, so the count must be right before they are used.
    ASSERT_EQ(read.Copies.size(), 4u);
    // The broken copy stays in the list with its own problem, although the reading as a whole
    // succeeds.
    EXPECT_EQ(read.Copies[0].Problem, LpProblem::HeaderChecksum);
    EXPECT_FALSE(read.Copies[0].Backup);
    // The backup that was taken counts as the same as itself, so the three entries after the
    // broken one are all marked.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(read.Copies[i].SameAsTaken) << i;
    // Detail is filled on success too here: it names the copy that could not be used.
    EXPECT_NE(read.Detail.find("slot 0 primary"), std::string::npos) << read.Detail;
    EXPECT_NE(read.Metadata.Find("system"), nullptr);
}

TEST(ExtractLogicalPartition, WritesEachPartitionsBytes) {
    TempDir dir;
    const std::string super = MakeSuper(dir);
    const LpReadResult read = ReadLpMetadata(super);
    ASSERT_TRUE(read.Ok()) << read.Detail;

    // Starts at a value no report gives, so 100 at the end shows that the callback ran and that
    // its last call told of completion.
    int lastPercent = -1;
    const SuperResult system =
        ExtractLogicalPartition(super, read.Metadata, "system", dir.Path() + "out-system.img",
                                nullptr, [&](int percent) { lastPercent = percent; });
    ASSERT_TRUE(system.Ok()) << system.Reason;
    EXPECT_EQ(ReadFile(dir.Path() + "out-system.img"), ReadFile(dir.Path() + "system.img"));
    EXPECT_EQ(lastPercent, 100);
    // The file system's empty blocks stay holes.
    EXPECT_LT(AllocatedBytes(dir.Path() + "out-system.img"), 2 * kMiB);

    // The progress callback can be left out, and no stop signal is given.
    ASSERT_TRUE(ExtractLogicalPartition(super, read.Metadata, "vendor",
                                        dir.Path() + "out-vendor.img", nullptr)
                    .Ok());
    std::string vendor = ReadFile(dir.Path() + "vendor.img");
    // Pads the expected bytes with the 1000 zeros that fill vendor's last block, since extraction
    // gives the whole partition and not the length of the source file.
    vendor.resize(3 * kMiB, '\0');
    EXPECT_EQ(ReadFile(dir.Path() + "out-vendor.img"), vendor);
}

TEST(ExtractLogicalPartition, LeavesNothingWhenRefusedOrStopped) {
    TempDir dir;
    const std::string super = MakeSuper(dir);
    const LpReadResult read = ReadLpMetadata(super);
    ASSERT_TRUE(read.Ok()) << read.Detail;
    const std::string out = dir.Path() + "out.img";

    // "odm" is in no group or table of this image, so the request is refused by name.
    const SuperResult unknown = ExtractLogicalPartition(super, read.Metadata, "odm", out, nullptr);
    EXPECT_EQ(unknown.Refusal, SuperRefusal::UnknownPartition);
    EXPECT_FALSE(unknown.Ok());
    // A result other than 0 from access means there is no file at the path. The next extraction
    // uses the same path, so it must start out empty.
    EXPECT_NE(::access(out.c_str(), F_OK), 0);

    StopSignal stop;
    // The stop is requested before the call, so the outcome does not depend on timing.
    stop.RequestStop();
    EXPECT_EQ(ExtractLogicalPartition(super, read.Metadata, "vendor", out, &stop).Status,
              ImageStatus::Stopped);
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace tolvin::block
