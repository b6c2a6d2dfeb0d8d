// A/B payloads written by tests/support/make_payload.py, a writer of its own in Python's
// standard library, read back by Tolvin: the partition given back byte for byte, the
// applications a scan of the package offers, and payloads that are damaged or deltas refused
// with their reason.
#include "engine/image/payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/image/protobuf_wire.h"
#include "engine/job/rom_scan.h"
#include "engine/os/file_ops.h"
#include "engine/os/stop_signal.h"
#include "tests/support/block_fixture.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin::block {
namespace {

using testing::AllocatedBytes;
using testing::Heard;
using testing::MakeExt4Image;
using testing::MakeRom;
using testing::RandomBytes;
using testing::ReadFile;
using testing::RecordingSink;
using testing::RunTool;
using testing::TempDir;
using Lines = std::vector<std::string>;

// The line a scan gives a payload whose system partition is an ext4 image of two applications
// and whose product partition holds one more.
constexpr const char* kListedLine =
    "ROM包ab.zip是A/B格式的ROM包（payload.bin, payload_properties.txt），分区以payload.bin的"
    "形式打包，system分区是ext4文件系统，其中有3个预装应用：Tolvin可以列出这些应用，但这种ROM包"
    "的签名由设备的recovery校验，Tolvin不能在其中预装或清理应用，不会生成新包。";

// Makes two ext4 source images afresh for each test. Tests turn them into a payload with the
// script and compare what the program extracts with these same files.
class Payload : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialized in the order they are declared.
    TempDir dir;
    std::string system = dir.Path() + "system.img";
    std::string vendor = dir.Path() + "vendor.img";

    // The files come to about half a megabyte in an 8 MiB image, so most of it is zeros. Random
    // bytes do not compress and a run of one letter does, which gives the writer data of each sort
    // for its operation types.
    void SetUp() override {
        // Not system-as-root: the applications lie at the image's top.
        MakeExt4Image(dir.Path() + "tree",
                      {{"app/Foo/Foo.apk", RandomBytes(300000, 1)},
                       {"priv-app/Bar/Bar.apk", std::string(200000, 'b')},
                       {"build.prop", "ro.build.version.sdk=33\n"}},
                      system, 8);
        MakeExt4Image(dir.Path() + "vtree", {{"etc/v.txt", "vendor"}}, vendor, 2);
    }

    // Writes a payload of system (and vendor) with the fault given; the writer's count of
    // each operation type it wrote.
    std::string MakePayload(const std::string& out, const std::string& fault = {},
                            const std::string& systemName = "system") {
        // Vendor is named first, so it is the first partition in the payload and the one a fault
        // lands in. Tests that need the fault in system build their own argument list.
        std::vector<std::string> args = {TOLVIN_MAKE_PAYLOAD, out, "vendor=" + vendor,
                                         systemName + "=" + system};
        // With no fault the option is left out altogether, and the payload is a good one.
        if (!fault.empty()) args.insert(args.end(), {"--fault", fault});
        std::string counts;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string. The script's output is caught in counts.
        EXPECT_EQ(RunTool("/usr/bin/python3", args, &counts), 0);
        return counts;
    }
};

TEST_F(Payload, AFullPayloadGivesBackItsPartitionByteForByteWithZerosAsHoles) {
    const std::string payload = dir.Path() + "payload.bin";
    const std::string counts = MakePayload(payload);
    // Makes sure the payload holds each of these operation types, so the extraction below really
    // goes through each of them.
    for (const char* kind : {"REPLACE ", "REPLACE_BZ ", "REPLACE_XZ ", "ZERO "}) {
        // The newline put in front lets the first line match like the others. The space after each
        // name keeps "REPLACE " from being satisfied by a line for REPLACE_BZ.
        EXPECT_NE(("\n" + counts).find(std::string("\n") + kind), std::string::npos) << counts;
    }
    const PayloadReading reading = ReadPayload(payload);
    ASSERT_EQ(reading.Status, PayloadStatus::Ok) << reading.Detail;
    // The result points into reading.Manifest, so reading has to live as long as the pointer is
    // used.
    const PayloadPartition* partition = FindPayloadPartition(reading.Manifest, "system");
    ASSERT_NE(partition, nullptr);
    // The lookup is by exact name: a partition called "system" is not found under a slot's name.
    EXPECT_EQ(FindPayloadPartition(reading.Manifest, "system_a"), nullptr);

    std::vector<int> percents;
    const std::string out = dir.Path() + "out.img";
    const PayloadResult result =
        ExtractPayloadPartition(payload, reading.Manifest, *partition, out, {}, nullptr,
                                [&percents](int percent) { percents.push_back(percent); });
    ASSERT_EQ(result.Status, PayloadStatus::Ok) << result.Detail;
    // Compared inside EXPECT_TRUE so that a failure does not print two images of 8 MiB.
    EXPECT_TRUE(ReadFile(out) == ReadFile(system));
    // Less than half of the 8 MiB may take up disk space; zeros written out as data would go over
    // that.
    EXPECT_LT(AllocatedBytes(out), std::filesystem::file_size(system) / 2);
    // Must come before back(), which may not be called on an empty vector.
    ASSERT_FALSE(percents.empty());
    // Repeated values are allowed; a percentage that goes down is not.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);

    const PayloadPartition* other = FindPayloadPartition(reading.Manifest, "vendor");
    ASSERT_NE(other, nullptr);
    // Written over the 8 MiB system image at the same path. Vendor is 2 MiB, so a leftover tail of
    // the old file would make the comparison fail.
    ASSERT_EQ(ExtractPayloadPartition(payload, reading.Manifest, *other, out, {}, nullptr).Status,
              PayloadStatus::Ok);
    EXPECT_TRUE(ReadFile(out) == ReadFile(vendor));
}

TEST_F(Payload, DamagedAndDeltaPayloadsAreRefusedWithTheirReasonAndLeaveNoImage) {
    struct Case {
        std::string fault;
        PayloadStatus status;
        std::string detail;
    };
    // Detail is compared as a whole string, so damaged data is expected with an empty detail and a
    // delta with the name of the operation that needs the old partition.
    const std::vector<Case> cases = {
        {"bad-magic", PayloadStatus::NotPayload, "it does not start with CrAU"},
        {"version-1", PayloadStatus::UnsupportedVersion, "major version 1"},
        {"manifest-past", PayloadStatus::Malformed, "the manifest goes past the end of the file"},
        {"delta", PayloadStatus::Delta, "SOURCE_COPY"},
        {"bad-data", PayloadStatus::DataDamaged, ""},
        {"extent-past", PayloadStatus::Malformed, "an extent past the end of the partition"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string payload = dir.Path() + c.fault + ".bin";
        MakePayload(payload, c.fault);
        const std::string out = dir.Path() + "out.img";
        // Holds the outcome of whichever step refuses the payload, so a case need not say which
        // one that is.
        PayloadResult result;
        const PayloadReading reading = ReadPayload(payload);
        // Some faults can stop the reading of the manifest. Then there is no partition to extract,
        // and the status and detail of the reading are what is checked.
        if (reading.Status != PayloadStatus::Ok) {
            result = {reading.Status, reading.Detail};
        } else {
            // Each fault is in the first partition the writer lists.
            const PayloadPartition& first = reading.Manifest.Partitions.at(0);
            result = ExtractPayloadPartition(payload, reading.Manifest, first, out, {}, nullptr);
        }
        EXPECT_EQ(result.Status, c.status);
        EXPECT_EQ(result.Detail, c.detail);
        // The cases share this path, and a file left by an earlier one would fail that case first,
        // so its absence here speaks for the present case.
        EXPECT_FALSE(PathExists(out));
    }
}

TEST_F(Payload, AStopEndsTheExtractionAndLeavesNoImage) {
    const std::string payload = dir.Path() + "payload.bin";
    MakePayload(payload);
    const PayloadReading reading = ReadPayload(payload);
    ASSERT_EQ(reading.Status, PayloadStatus::Ok);
    StopSignal stop;
    int last = -1;
    const std::string out = dir.Path() + "out.img";
    // The lookup is dereferenced without a check because MakePayload puts in a partition called
    // "system" by default.
    const PayloadResult result = ExtractPayloadPartition(
        payload, reading.Manifest, *FindPayloadPartition(reading.Manifest, "system"), out, {},
        &stop, [&](int percent) {
            last = percent;
            // Requested from inside the progress callback, so the extraction is already under way,
            // with output begun, when the stop arrives. More reports may follow, but 100 must not
            // be among them.
            if (percent >= 10) stop.RequestStop();
        });
    EXPECT_EQ(result.Status, PayloadStatus::Stopped);
    EXPECT_LT(last, 100);
    EXPECT_FALSE(PathExists(out));
}

TEST_F(Payload, TheScanOfAnABPackageListsTheApplicationsOfItsSystemPartition) {
    // An empty list of apps means the scan is expected to fail, and line is then the reason shown
    // to the user.
    struct Case {
        std::string fault;
        std::string systemName;
        Lines apps;
        std::string line;
    };
    // In sorted order, since the scan's findings are sorted before they are compared.
    const Lines all = {"/product/app/Notes", "/system/app/Foo", "/system/priv-app/Bar"};
    const std::string product = dir.Path() + "product.img";
    // One application here and two in system make the three that the expected line counts.
    MakeExt4Image(dir.Path() + "ptree", {{"app/Notes/Notes.apk", "notes"}}, product, 2);
    // The first two cases expect the same paths and the same line: the slot suffix of system_a
    // shows up neither in the folders listed nor in the message. The two faulty payloads list
    // nothing, not even from the undamaged product partition.
    const std::vector<Case> cases = {
        {"", "system", all, kListedLine},
        {"", "system_a", all, kListedLine},
        {"delta",
         "system",
         {},
         "解开system分区镜像失败：这是增量更新包，要用手机上原有的分区才能安装，Tolvin不能修改它"
         "（SOURCE_COPY）。"},
        {"extent-past",
         "system",
         {},
         "解开system分区镜像失败：payload.bin无法读取（an extent past the end of the "
         "partition）。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault + " " + c.systemName);
        const std::string payload = dir.Path() + "payload.bin";
        // The writer puts the fault in its first partition: the system partition here.
        // The product partition is named by the same slot as system.
        const std::string productName = "product" + c.systemName.substr(6);
        // Not MakePayload, which names vendor first: system has to lead here for the fault to fall
        // in it, and a product partition is added.
        std::vector<std::string> args = {TOLVIN_MAKE_PAYLOAD, payload, c.systemName + "=" + system,
                                         "vendor=" + vendor, productName + "=" + product};
        if (!c.fault.empty()) args.insert(args.end(), {"--fault", c.fault});
        ASSERT_EQ(RunTool("/usr/bin/python3", args), 0);
        // The file name matters, because the expected line quotes it. The two entries beside
        // payload.bin are the ones an A/B package is told by in these tests.
        const std::string rom = MakeRom(dir.Path() + "roms/ab.zip",
                                        {{"payload.bin", ReadFile(payload)},
                                         {"payload_properties.txt", "FILE_HASH=x\nFILE_SIZE=1\n"},
                                         {"META-INF/com/android/metadata", "ota-type=AB\n"}});
        const Workspace workspace = testing::RealWorkspace(dir.Path() + "work/");
        // The workspace is only a set of paths, so its program folder is made before the scan uses
        // it.
        MakeFolder(workspace.ProgramFolder);

        RecordingSink sink;
        // The scan returns true exactly in the cases where applications are expected.
        EXPECT_EQ(ScanRom(workspace, rom, sink), !c.apps.empty());
        // The order in which applications are reported is not part of what is tested, so it is
        // evened out by the sort.
        Lines apps = sink.Texts(Heard::ScanItem);
        std::sort(apps.begin(), apps.end());
        EXPECT_EQ(apps, c.apps);
        const Lines lines = sink.Texts(Heard::Line);
        // The scan may say other things as well; the expected line has to be one of them, and a
        // failure prints them all.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
            << ::testing::PrintToString(lines);
        // The scan's scratch folder went with everything in it.
        EXPECT_TRUE(std::filesystem::is_empty(workspace.StagingRoot()));
        // Clears the package away so that the next case builds its own ab.zip in a new folder.
        std::filesystem::remove_all(dir.Path() + "roms");
    }
}

TEST(WireReader, RefusesBytesThatAreNoMessage) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // A tag is the field number times 8 plus the wire type: 0x0B opens group 1 and 0x14 is the end
    // of group 2, so they do not match. Lengths are given because a zero byte would otherwise end
    // the string early. "abc" is a literal of its own because its letters would be read as part of
    // the hex escape before it.
    const std::vector<Case> cases = {
        {"a varint cut short", std::string("\x08\x80", 2)},
        {"a varint of eleven bytes", std::string("\x08") + std::string(10, '\xFF') + "\x01"},
        {"a length past the end", std::string("\x12\x05"
                                              "abc",
                                              5)},
        {"field number 0", std::string("\x00\x01", 2)},
        {"wire type 7", std::string("\x0F\x01", 2)},
        {"an end group without a start", std::string("\x0C", 1)},
        {"a group ended by another number", std::string("\x0B\x08\x01\x14", 4)},
        {"a group never ended", std::string("\x0B\x08\x01", 3)},
        {"a fixed64 cut short", std::string("\x09\x01\x02", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WireReader reader(c.bytes);
        WireField field;
        // Next returns false both at the end of the bytes and on an error, so the loop ends either
        // way and Failed tells which it was.
        while (reader.Next(field)) {
        }
        EXPECT_TRUE(reader.Failed());
    }
    // Each wire type read through, a group skipped whole, nested groups among them.
    const std::string good(
        "\x08\x96\x01\x11"
        "12345678"
        "\x1A\x02hi\x23\x2B\x30\x01\x2C\x24"
        "\x35"
        "abcd",
        27);
    // The bytes hold field 1 as the varint 150, field 2 as 8 fixed bytes, field 3 as "hi" and
    // group 4. Inside that lies group 5 with a field 6, and after both comes a field 6 of 4 fixed
    // bytes.
    WireReader reader(good);
    WireField field;
    std::vector<std::uint32_t> numbers;
    while (reader.Next(field)) numbers.push_back(field.Number);
    EXPECT_FALSE(reader.Failed());
    // Group 4 is reported once and its contents are not. The 6 comes from the last field, not from
    // the one inside the nested group; had that been reported too, 5 and another 6 would be here.
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3, 4, 6}));
}

}  // namespace
}  // namespace tolvin::block
