// Super images written again with a partition replaced, each result held to the independent
// reader of tests/support/make_super.py: its checksums, both geometry copies, every slot, and
// each partition's bytes read through its extents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "engine/image/lp_metadata.h"
#include "engine/image/super_image.h"
#include "engine/os/stop_signal.h"
#include "tests/support/block_fixture.h"
#include "tests/support/super_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolvin::block {
namespace {

using testing::AllocatedBytes;
using testing::CheckImage;
using testing::DescribeSuperWithScript;
using testing::ExtractWithScript;
using testing::MakeExt4Image;
using testing::RandomBytes;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteSuperWithScript;

// Unsigned 64-bit, so sizes such as 16 * kMiB and the sector sums are worked out in 64 bits even
// where the other factor is an int.
constexpr std::uint64_t kMiB = 1 << 20;
// 2048. The independent reader gives extents in 512-byte sectors, while the tests reason in MiB.
constexpr std::uint64_t kSectorsPerMiB = kMiB / 512;

// A 16 MiB super image, aligned at 1 MiB: system (4 MiB ext4, read-only) from 1 MiB on, and
// vendor (3 MiB of random bytes) from vendorStartMiB on, in group "main" (groupMiB at most,
// 0: no limit).
std::string MakeSuper(const TempDir& dir, int vendorStartMiB, int groupMiB = 0) {
    // system.img and vendor.img stay in the folder after the super image is built. The tests
    // compare extracted partitions with them, so nothing may write over them.
    MakeExt4Image(dir.Path() + "tree", {{"app/Old/Old.apk", RandomBytes(50000, 1)}},
                  dir.Path() + "system.img", 4);
    WriteFile(dir.Path() + "vendor.img", RandomBytes(3 * kMiB, 2));
    // Each partition is given as name:group:attribute:file, and vendor has a fifth field, its
    // start in bytes. The attribute, 1 for system and 0 for vendor, comes back in the reader's
    // lines.
    WriteSuperWithScript(
        {"--out", dir.Path() + "super.img", "--size", std::to_string(16 * kMiB), "--group",
         "main:" + std::to_string(groupMiB * kMiB), "--partition",
         "system:main:1:" + dir.Path() + "system.img", "--partition",
         "vendor:main:0:" + dir.Path() + "vendor.img:" + std::to_string(vendorStartMiB * kMiB)});
    return dir.Path() + "super.img";
}

// A larger system image with other files.
std::string MakeNewSystem(const TempDir& dir, int sizeMiB) {
    // Writes under names of its own, so MakeSuper's system.img survives for comparison. The added
    // file grows with the image yet leaves it room: at 6 MiB it is 1,800,000 bytes.
    MakeExt4Image(dir.Path() + "newtree",
                  {{"app/Old/Old.apk", RandomBytes(50000, 1)},
                   {"app/New/New.apk", RandomBytes(sizeMiB * 300000, 7)}},
                  dir.Path() + "new-system.img", sizeMiB);
    return dir.Path() + "new-system.img";
}

// Builds a request that already carries the source's metadata, so a test adds just its
// replacements and options. It returns a value, which rules out gtest's ASSERT macros; a failed
// read is thrown instead and fails the test.
SuperRepackRequest Request(const std::string& super, const std::string& output) {
    const LpReadResult read = ReadLpMetadata(super);
    if (!read.Ok()) throw std::runtime_error(read.Detail);
    SuperRepackRequest request;
    request.Source = super;
    request.Metadata = read.Metadata;
    request.Output = output;
    return request;
}

// The independent reader's line for a partition, or "" when it has none.
std::string LineOf(const std::string& description, const std::string& partition) {
    // The blank after the name is part of the prefix, so asking for "system" cannot match a
    // partition whose name merely starts that way.
    std::istringstream lines(description);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("partition " + partition + " ", 0) == 0) return line;
    }
    return "";
}

// Every line but the partitions': geometry, header, groups, the device.
std::string FixedLines(const std::string& description) {
    // Lets a test demand that a rewrite changed nothing but partition lines, by comparing this
    // text before and after.
    std::istringstream lines(description);
    std::string fixed;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("partition ", 0) != 0) fixed += line + "\n";
    }
    return fixed;
}

// The reader's form of one extent, "@start+length" in sectors: Extent(1, 6) is "@2048+12288".
std::string Extent(std::uint64_t startMiB, std::uint64_t sizeMiB) {
    return "@" + std::to_string(startMiB * kSectorsPerMiB) + "+" +
           std::to_string(sizeMiB * kSectorsPerMiB);
}

// How a grown system is placed: in place when the space after it is free, moved whole when
// a free stretch holds it, and when neither does, vendor moves out of its way.
TEST(RepackSuper, PlacesAGrownPartitionAndKeepsTheOthersBytes) {
    struct Case {
        const char* Name;
        int VendorStartMiB;
        int NewSystemMiB;
        std::string SystemExtent;
        std::string VendorExtent;
    };
    // Old system fills MiB 1 to 5 of 16. With vendor at 9, 6 MiB fit at 1 to 7. With vendor at 5
    // they do not, but 8 to 16 is free. With vendor at 7 to 10, 7 MiB collide with it and just 6
    // are free behind it, so system takes 1 to 8 and vendor goes to 8 to 11.
    const Case cases[] = {
        {"in place", 9, 6, Extent(1, 6), Extent(9, 3)},
        {"moved whole", 5, 6, Extent(8, 6), Extent(5, 3)},
        {"others moved", 7, 7, Extent(1, 7), Extent(8, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string super = MakeSuper(dir, c.VendorStartMiB);
        const std::string before = DescribeSuperWithScript(super);
        ASSERT_NE(before, "");
        SuperRepackRequest request = Request(super, dir.Path() + "out.img");
        request.Replacements["system"] = MakeNewSystem(dir, c.NewSystemMiB);
        // Starts at -1 so that a callback that is not called at all cannot pass for a report of 0
        // percent.
        int lastPercent = -1;
        request.OnPercent = [&](int percent) { lastPercent = percent; };

        const SuperRepackResult result = RepackSuper(request);
        // A failed ASSERT leaves the whole test, so the remaining cases are not run; the trace
        // names the case that failed.
        ASSERT_TRUE(result.Ok()) << result.Reason;
        EXPECT_EQ(result.NewSizes.at("system"), c.NewSystemMiB * kMiB);
        EXPECT_EQ(lastPercent, 100);

        const std::string after = DescribeSuperWithScript(dir.Path() + "out.img");
        ASSERT_NE(after, "") << "the independent reader refuses the result";
        EXPECT_EQ(FixedLines(after), FixedLines(before));
        // A whole line is compared: name, group, attribute, size in bytes, extent. In the first
        // case it reads "partition system main 1 6291456 @2048+12288", which also rules out a
        // second extent.
        EXPECT_EQ(LineOf(after, "system"), "partition system main 1 " +
                                               std::to_string(c.NewSystemMiB * kMiB) + " " +
                                               c.SystemExtent);
        EXPECT_EQ(LineOf(after, "vendor"),
                  "partition vendor main 0 " + std::to_string(3 * kMiB) + " " + c.VendorExtent);

        const std::string system =
            ExtractWithScript(dir.Path() + "out.img", "system", dir.Path() + "x-system.img");
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both images, megabytes of
        // binary data, on a mismatch.
        EXPECT_TRUE(system == ReadFile(dir.Path() + "new-system.img"));
        EXPECT_EQ(CheckImage(dir.Path() + "x-system.img"), 0);
        EXPECT_TRUE(
            ExtractWithScript(dir.Path() + "out.img", "vendor", dir.Path() + "x-vendor.img") ==
            ReadFile(dir.Path() + "vendor.img"));

        // The program's own reader agrees, and the unused space is holes.
        const LpReadResult read = ReadLpMetadata(dir.Path() + "out.img");
        EXPECT_TRUE(read.AllCopiesAgree()) << read.Detail;
        // The file keeps the device's full length although less is allocated. In the fullest case
        // 1 MiB at the front, 7 of system and 3 of vendor make 11 MiB, below the 12 allowed.
        EXPECT_EQ(ReadFile(dir.Path() + "out.img").size(), 16 * kMiB);
        EXPECT_LT(AllocatedBytes(dir.Path() + "out.img"), 12 * kMiB);
    }
}

// A replacement smaller than the partition keeps the head of its extents; the metadata says
// the new size and the rest of the device is untouched.
TEST(RepackSuper, ShrinksAPartitionWhereItLies) {
    TempDir dir;
    const std::string super = MakeSuper(dir, 5);
    // Ten bytes past a whole MiB, so the size is no multiple of 4096 and the rounding up to a
    // block shows.
    const std::string small = RandomBytes(kMiB + 10, 9);
    WriteFile(dir.Path() + "small-vendor.img", small);
    SuperRepackRequest request = Request(super, dir.Path() + "out.img");
    request.Replacements["vendor"] = dir.Path() + "small-vendor.img";

    const SuperRepackResult result = RepackSuper(request);
    ASSERT_TRUE(result.Ok()) << result.Reason;
    EXPECT_EQ(result.NewSizes.at("vendor"), kMiB + 4096);
    const std::string after = DescribeSuperWithScript(dir.Path() + "out.img");
    // The start stays at sector 10240, which is 5 MiB, and the length falls to 2056 sectors:
    // 1,052,672 bytes divided by 512.
    EXPECT_EQ(LineOf(after, "vendor"), "partition vendor main 0 " + std::to_string(kMiB + 4096) +
                                           " @" + std::to_string(5 * kSectorsPerMiB) + "+" +
                                           std::to_string((kMiB + 4096) / 512));
    // The partition is read back at its rounded size, so the last 4086 bytes have to be zeros and
    // not remains of the old vendor data.
    std::string expected = small;
    expected.resize(kMiB + 4096, '\0');
    EXPECT_TRUE(ExtractWithScript(dir.Path() + "out.img", "vendor", dir.Path() + "x.img") ==
                expected);
    EXPECT_TRUE(ExtractWithScript(dir.Path() + "out.img", "system", dir.Path() + "y.img") ==
                ReadFile(dir.Path() + "system.img"));
}

// Each case breaks one rule, and a refusal has to give its kind, a general status and a reason in
// words, and leave no output file.
TEST(RepackSuper, RefusesWhatTheGroupOrTheDeviceCannotHold) {
    struct Case {
        const char* Name;
        int GroupMiB;
        int NewSystemMiB;
        const char* Partition;
        SuperRefusal Expected;
        ImageStatus Status;
    };
    // Group limit: 6 MiB of system and 3 of vendor are 9 against 8, though the device has a free
    // stretch for them. Device full: 13 and 3 are 16, but partitions begin at 1 MiB, which leaves
    // 15. The last names a partition that the metadata lacks.
    const Case cases[] = {
        {"group limit", 8, 6, "system", SuperRefusal::GroupFull, ImageStatus::ImageTooLarge},
        {"device full", 0, 13, "system", SuperRefusal::DeviceFull, ImageStatus::ImageTooLarge},
        {"unknown partition", 0, 5, "product", SuperRefusal::UnknownPartition,
         ImageStatus::DataDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string super = MakeSuper(dir, 5, c.GroupMiB);
        SuperRepackRequest request = Request(super, dir.Path() + "out.img");
        request.Replacements[c.Partition] = MakeNewSystem(dir, c.NewSystemMiB);
        const SuperRepackResult result = RepackSuper(request);
        EXPECT_EQ(result.Refusal, c.Expected) << result.Reason;
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_FALSE(result.Reason.empty());
        EXPECT_NE(::access((dir.Path() + "out.img").c_str(), F_OK), 0);
    }
}

// The stop is requested before the call, so the result does not depend on timing. The request
// holds a plain pointer, so the signal has to outlive RepackSuper.
TEST(RepackSuper, StopsWhenAskedAndLeavesNothing) {
    TempDir dir;
    const std::string super = MakeSuper(dir, 5);
    SuperRepackRequest request = Request(super, dir.Path() + "out.img");
    request.Replacements["system"] = MakeNewSystem(dir, 6);
    StopSignal stop;
    stop.RequestStop();
    request.Stop = &stop;
    EXPECT_EQ(RepackSuper(request).Status, ImageStatus::Stopped);
    EXPECT_NE(::access((dir.Path() + "out.img").c_str(), F_OK), 0);
}

// Without the shared path this request could be met: 5 MiB fit behind vendor, from 8 to 13. So the
// refusal comes from the output being the source, and the bytes read beforehand show that the
// source was not truncated first.
TEST(RepackSuper, NeverWritesOverItsSource) {
    TempDir dir;
    const std::string super = MakeSuper(dir, 5);
    const std::string before = ReadFile(super);
    SuperRepackRequest request = Request(super, super);
    request.Replacements["system"] = MakeNewSystem(dir, 5);
    EXPECT_EQ(RepackSuper(request).Status, ImageStatus::CannotOpen);
    EXPECT_TRUE(ReadFile(super) == before);
}

}  // namespace
}  // namespace tolvin::block
