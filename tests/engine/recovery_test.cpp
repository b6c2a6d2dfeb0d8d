// The emulated recovery: packages made with the real 7za, their updater-scripts run over a
// tree of files and over partition images as recovery would run them on a phone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/archive/archive_reading.h"
#include "engine/image/transfer_list.h"
#include "engine/install/package_files.h"
#include "engine/install/recovery.h"
#include "engine/os/file_ops.h"
#include "tests/support/block_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin::install {
namespace {

using testing::MakeZip;
using testing::RealWorkspace;
using testing::TempDir;

// Install and the cases that call InstallPackage use these two names as map keys, so leaving a key
// out of a map gives a package that lacks that entry.
constexpr char kBinary[] = "META-INF/com/google/android/update-binary";
constexpr char kScript[] = "META-INF/com/google/android/updater-script";
// What an interpreter's first bytes look like; only a shell script's are told apart.
const std::string kInterpreter = std::string("\x7f") + "ELF stand-in for the updater";

// Each test gets a new fixture, and with it an empty temporary folder. The script goes through
// Install, InstallPackage and EmulateInstall, and what comes back is an InstallRun for the test to
// look into. A test that needs a package without a binary or a script must call InstallPackage
// itself, because Install fills in both.
class Recovery : public ::testing::Test {
protected:
    // Makes a package of entries with the interpreter and script, and installs it.
    InstallRun Install(const std::string& script, std::map<std::string, std::string> entries = {}) {
        // A map's emplace leaves an existing key alone, so a binary or script that a test puts
        // into entries wins over these defaults. The map is a copy, so the caller's own stays as
        // it was and can be installed again.
        entries.emplace(kBinary, kInterpreter);
        entries.emplace(kScript, script);
        return InstallPackage(entries);
    }
    InstallRun InstallPackage(const std::map<std::string, std::string>& entries) {
        // The number keeps several installs of one test apart: the first makes package1.zip and
        // scratch1/, the second package2.zip and scratch2/. The counter goes up here and is read
        // again for the scratch folder below, so the two must stay in this order.
        const std::string zip = MakeZip(dir_.Path() + "package" + std::to_string(++made_) + ".zip",
                                        entries);
        // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and
        // this method has to return an InstallRun.
        auto listed = ListAllEntries(workspace_, zip);
        EXPECT_TRUE(listed);
        const std::string scratch = dir_.Path() + "scratch" + std::to_string(made_) + "/";
        MakeFolder(scratch);
        // The package is kept in a member, since EmulateInstall is given a pointer to it. A
        // further install destroys the one before and builds the new one in its place.
        package_.emplace(workspace_, zip, *listed, scratch, nullptr);
        return EmulateInstall({&*package_, scratch, nullptr, {}, knownByEntry_});
    }

    // The order of the members matters: workspace_ is built from this folder's path, and as
    // members are destroyed in reverse, the folder's object outlives the package opened from it.
    TempDir dir_;
    Workspace workspace_ = RealWorkspace(dir_.Path() + "program/");
    std::optional<PackageFiles> package_;
    int made_ = 0;
    // Which entries the package compared with holds the same.
    std::function<bool(const ArchiveEntry&)> knownByEntry_{};
};

// Returns a reference into run.Files, so the run must outlive it. A missing path throws, since
// there is no node to return and ASSERT cannot be used in a function with a result; gtest reports
// the exception as a failure of the test.
const block::TreeNode& Node(const InstallRun& run, const std::string& path) {
    const auto found = run.Files.find(path);
    if (found == run.Files.end()) throw std::runtime_error("not installed: " + path);
    return found->second.Node;
}

// The script goes from the general to the particular, and each later command overrides the earlier
// ones for the paths it covers. Thus run-as gets 0644 from the first recursive command, 0755 from
// the second and ends with 0750, toybox stops at 0755, and Maps.apk, outside /system/bin, keeps
// 0644.
TEST_F(Recovery, FileBasedInstallCarriesTheMetadataTheScriptGives) {
    const InstallRun run = Install(
        "mount(\"ext4\", \"EMMC\", \"/dev/block/bootdevice/by-name/system\", \"/system\");\n"
        "package_extract_dir(\"system\", \"/system\");\n"
        "symlink(\"toybox\", \"/system/bin/ls\", \"/system/bin/cat\");\n"
        "set_metadata_recursive(\"/system\", \"uid\", 0, \"gid\", 0, \"dmode\", 0755, "
        "\"fmode\", 0644, \"capabilities\", 0x0, \"selinux_label\", "
        "\"u:object_r:system_file:s0\");\n"
        "set_metadata_recursive(\"/system/bin\", \"uid\", 0, \"gid\", 2000, \"dmode\", 0755, "
        "\"fmode\", 0755, \"capabilities\", 0x0, \"selinux_label\", "
        "\"u:object_r:system_file:s0\");\n"
        "set_metadata(\"/system/bin/run-as\", \"uid\", 0, \"gid\", 2000, \"mode\", 0750, "
        "\"capabilities\", 0xc0, \"selinux_label\", \"u:object_r:runas_exec:s0\");\n"
        "delete(\"/system/app/Old.apk\");\n"
        "unmount(\"/system\");\n",
        {{"system/app/Maps/Maps.apk", "maps"},
         {"system/app/Old.apk", "old"},
         {"system/bin/run-as", "run-as"},
         {"system/bin/toybox", "toybox"}});
    ASSERT_EQ(run.State, InstallState::Installed) << run.Failure.Failure;

    const auto& maps = Node(run, "/system/app/Maps/Maps.apk");
    EXPECT_EQ(maps.Size, 4u);
    EXPECT_EQ(maps.Crc32, 0x472e08a5u);  // zlib's CRC-32 of "maps", as the listing gives it
    EXPECT_EQ(maps.Mode, 0644u);
    EXPECT_EQ(maps.Label, "u:object_r:system_file:s0");
    // The installed path leads back to the package entry that its content came from; the two
    // differ here by the leading slash.
    EXPECT_EQ(run.Files.at("/system/app/Maps/Maps.apk").Entry, "system/app/Maps/Maps.apk");
    // The package has no entry for this folder. It exists because a file was extracted below it,
    // and it must still receive the script's dmode of 0755, not the fmode.
    EXPECT_EQ(Node(run, "/system/app/Maps").Kind, block::TreeNodeKind::Folder);
    EXPECT_EQ(Node(run, "/system/app/Maps").Mode, 0755u);

    const auto& runAs = Node(run, "/system/bin/run-as");
    EXPECT_EQ(runAs.Gid, 2000u);
    EXPECT_EQ(runAs.Mode, 0750u);
    EXPECT_EQ(runAs.Capabilities, 0xc0u);
    EXPECT_EQ(runAs.Label, "u:object_r:runas_exec:s0");
    EXPECT_EQ(Node(run, "/system/bin/toybox").Mode, 0755u);

    // A link takes owners and labels, never a mode of its own.
    const auto& ls = Node(run, "/system/bin/ls");
    EXPECT_EQ(ls.Kind, block::TreeNodeKind::Link);
    EXPECT_EQ(ls.LinkTarget, "toybox");
    EXPECT_EQ(ls.Gid, 2000u);
    EXPECT_EQ(ls.Mode, 0777u);
    EXPECT_EQ(run.Files.count("/system/app/Old.apk"), 0u);
}

TEST_F(Recovery, StopsWhereTheScriptFailsWithItsLineAndCommand) {
    struct Case {
        std::string Script;
        int Line;
        std::string Command;
        std::string Words;  // found in the failure's words
        std::string Path;
    };
    const std::vector<Case> cases = {
        {"ui_print(\"Installing\");\n\nabort(\"E3004: this package is for another build\");\n",
         3, "abort", "E3004", ""},
        {"ui_print(\"a\");\nsha1_check(read_file(\"/system/build.prop\"));\n", 2, "sha1_check",
         "unknown function sha1_check()", ""},
        {"set_metadata(\"/system/app/Missing.apk\", \"uid\", 0);\n", 1, "set_metadata",
         "no such file", "/system/app/Missing.apk"},
        // The function that failed is named, not only the abort after it.
        {"package_extract_file(\"boot.img\", \"/tmp/boot.img\") ||\n  abort(\"no boot image\");\n",
         2, "package_extract_file", "no boot image", "boot.img"},
    };
    for (const auto& c : cases) {
        const InstallRun run = Install(c.Script);
        // The ASSERT leaves the whole test, not just this case, as the fields of Failure have
        // nothing to tell about a run that did not fail.
        ASSERT_EQ(run.State, InstallState::Failed) << c.Script;
        EXPECT_EQ(run.Failure.Line, c.Line) << c.Script;
        EXPECT_EQ(run.Failure.Command, c.Command) << c.Script;
        EXPECT_NE(run.Failure.Failure.find(c.Words), std::string::npos)
            << c.Script << " -> " << run.Failure.Failure;
        EXPECT_EQ(run.Failure.Path, c.Path) << c.Script;
    }
}

// A question about the phone counts as answered the way the script wants, so neither abort after a
// getprop runs. The last line differs: it reads a file the script itself extracted, so it is
// compared for real and leaves no note. It matches only if the comment line is passed over and the
// spaces round the equals sign are dropped.
TEST_F(Recovery, ChecksOfThePhoneAndItsOwnProgramsAreNotedAndTheInstallGoesOn) {
    const InstallRun run = Install(
        "getprop(\"ro.product.device\") == \"walleye\" || abort(\"E3004: not a walleye\");\n"
        "assert(getprop(\"ro.bootloader\") == \"B1\");\n"
        "package_extract_file(\"backup.sh\", \"/tmp/backup.sh\");\n"
        "run_program(\"/tmp/backup.sh\", \"backup\");\n"
        "apply_patch_check(\"/system/bin/app_process\");\n"
        "package_extract_file(\"build.prop\", \"/tmp/build.prop\");\n"
        "file_getprop(\"/tmp/build.prop\", \"ro.build.id\") == \"QQ3A\" || abort(\"wrong id\");\n",
        {{"backup.sh", "#!/sbin/sh\n"}, {"build.prop", "# made by hand\nro.build.id = QQ3A\n"}});
    ASSERT_EQ(run.State, InstallState::Installed) << run.Failure.Failure;
    // Must be an ASSERT, as the lines below index the notes up to 3. The notes stand in the order
    // of the script's commands.
    ASSERT_EQ(run.Notes.size(), 4u);
    EXPECT_EQ(run.Notes[0].What, InstallNote::Kind::DeviceCheck);
    EXPECT_EQ(run.Notes[0].Detail, "ro.product.device");
    EXPECT_EQ(run.Notes[0].Line, 1);
    EXPECT_EQ(run.Notes[1].What, InstallNote::Kind::DeviceCheck);
    EXPECT_EQ(run.Notes[1].Detail, "ro.bootloader");
    EXPECT_EQ(run.Notes[2].What, InstallNote::Kind::ProgramSkipped);
    EXPECT_EQ(run.Notes[2].Detail, "/tmp/backup.sh");
    EXPECT_EQ(run.Notes[3].What, InstallNote::Kind::PatchSkipped);
}

TEST_F(Recovery, PackagesThatRunTheirOwnInstallerAreNotEmulated) {
    const std::string script = "ui_print(\"hi\");\n";
    struct Case {
        std::map<std::string, std::string> Entries;
        NotEmulatedReason Reason;
    };
    // The cases also fix which reason wins. A shell script as binary is reported although a
    // readable updater-script lies beside it, and a payload is reported although the script is
    // absent too, which alone would give NoUpdaterScript.
    const std::vector<Case> cases = {
        {{{kBinary, "#!/sbin/sh\nOUTFD=$2\n"}, {kScript, script}}, NotEmulatedReason::ShellInstaller},
        {{{kBinary, kInterpreter}, {"payload.bin", "CrAU"}, {"payload_properties.txt", ""}},
         NotEmulatedReason::Payload},
        {{{kBinary, kInterpreter}}, NotEmulatedReason::NoUpdaterScript},
        {{{kScript, script}}, NotEmulatedReason::NoUpdateBinary},
        {{{kBinary, kInterpreter}, {kScript, "ui_print(\"unclosed);\n"}},
         NotEmulatedReason::ScriptUnreadable},
    };
    for (const auto& c : cases) {
        // Goes round Install, which would add the binary or script that a case leaves out on
        // purpose.
        const InstallRun run = InstallPackage(c.Entries);
        EXPECT_EQ(run.State, InstallState::NotEmulated);
        EXPECT_EQ(run.NotEmulated, c.Reason) << static_cast<int>(c.Reason);
    }
}

// A full update of version 4 as the OTA tools make it, with the check they append.
class BlockRecovery : public Recovery {
protected:
    // Builds one package for each test: an image from a small tree, the package from the image,
    // then the three files as entries under the names that Script uses. The expected hash comes
    // from an image unpacked here, before any install, so that a test does not compare the
    // emulated result with itself.
    void SetUp() override {
        testing::MakeExt4Image(dir_.Path() + "tree",
                               {{"app/Maps/Maps.apk", testing::RandomBytes(20000, 1)},
                                {"build.prop", "ro.build.id=QQ3A\n"}},
                               dir_.Path() + "system.img", 8);
        testing::MakeBlockPackage(dir_.Path() + "system.img", dir_.Path() + "pkg", 4, true);
        for (const char* name : {"system.transfer.list", "system.new.dat.br", "system.patch.dat"}) {
            entries_[name] = testing::ReadFile(dir_.Path() + "pkg/" + name);
        }
        const auto list = testing::ReadTransferList(dir_.Path() + "pkg/system.transfer.list");
        ranges_ = list.WrittenBlocks().ToString();
        testing::UnpackFiles(dir_.Path() + "pkg/system.transfer.list",
                             dir_.Path() + "pkg/system.new.dat.br", dir_.Path() + "unpacked.img");
        // Only the blocks that the list writes are hashed, the same ranges that Script hands to
        // range_sha1. Hashing other blocks would give a value that the script's check could not
        // match.
        sha1_ = testing::ShellSha1(dir_.Path() + "unpacked.img", list.WrittenBlocks());
    }
    std::string Script(const std::string& device, const std::string& sha1) const {
        return "block_image_update(" + device +
               ", package_extract_file(\"system.transfer.list\"), \"system.new.dat.br\", "
               "\"system.patch.dat\") ||\n  abort(\"E1001: Failed to update system image.\");\n"
               "if range_sha1(" + device + ", \"" + ranges_ + "\") == \"" + sha1 +
               "\" then\n  ui_print(\"Verified system image...\");\nelse\n"
               "  abort(\"E1002: system partition has unexpected contents after OTA update\");\n"
               "endif;\n";
    }
    std::map<std::string, std::string> entries_;
    // The written blocks in the text form of a range set, which goes into the script and is parsed
    // again by the test that hashes the image.
    std::string ranges_;
    std::string sha1_;
};

TEST_F(BlockRecovery, WritesThePartitionIntoAnImageAndChecksItsHash) {
    const InstallRun run =
        Install(Script("\"/dev/block/bootdevice/by-name/system\"", sha1_), entries_);
    ASSERT_EQ(run.State, InstallState::Installed) << run.Failure.Failure;
    ASSERT_EQ(run.Images.count("system"), 1u);
    // Shows that the hash was really computed. Without this, a check that was merely noted, as
    // those of the phone are, would also end in Installed.
    EXPECT_EQ(run.RangeChecks, 1);
    EXPECT_EQ(testing::CheckImage(run.Images.at("system")), 0);
    EXPECT_EQ(testing::ShellSha1(run.Images.at("system"),
                                 *block::RangeSet::Parse(ranges_)),
              sha1_);
}

// A partition whose list and data the package compared with holds the same is that package's
// partition: known by its data, never decoded, and its hash a question about the phone.
TEST_F(BlockRecovery, APartitionTheSameInBothPackagesIsKnownByItsDataAlone) {
    // Has to be set before Install, which hands it to the emulation. It answers yes for every
    // entry, so the list and the data both count as the same.
    knownByEntry_ = [](const ArchiveEntry&) { return true; };
    const InstallRun run =
        Install(Script("\"/dev/block/bootdevice/by-name/system\"", sha1_), entries_);
    ASSERT_EQ(run.State, InstallState::Installed) << run.Failure.Failure;
    EXPECT_TRUE(run.Images.empty());
    EXPECT_EQ(run.RangeChecks, 0);
    // The script says /dev/block/bootdevice/by-name/system, but the partition is recorded under
    // the shorter path without bootdevice, whose entry is the one with the new data.
    ASSERT_EQ(run.Files.count("/dev/block/by-name/system"), 1u);
    EXPECT_EQ(run.Files.at("/dev/block/by-name/system").Entry, "system.new.dat.br");
    ASSERT_EQ(run.Notes.size(), 1u);
    EXPECT_EQ(run.Notes[0].What, InstallNote::Kind::DeviceCheck);
}

TEST_F(BlockRecovery, APartitionOfOtherContentFailsItsCheckAtTheAbortsLine) {
    const InstallRun run = Install(
        Script("\"/dev/block/bootdevice/by-name/system\"", std::string(40, '0')), entries_);
    ASSERT_EQ(run.State, InstallState::Failed);
    EXPECT_EQ(run.Failure.Line, 6);
    EXPECT_NE(run.Failure.Failure.find("E1002"), std::string::npos);
}

TEST_F(BlockRecovery, AnIncrementalListIsRefusedForWantOfThePhonesPartition) {
    auto entries = entries_;
    // A move copies blocks that are already on the partition. A range set gives the count of its
    // numbers, then starts and ends with the end left out, so this command fills block 0 from
    // block 1, which a full package cannot supply.
    entries["system.transfer.list"] = "4\n1\n0\n0\nmove abc 2,0,1 1 2,1,2\n";
    const InstallRun run =
        Install(Script("\"/dev/block/bootdevice/by-name/system\"", sha1_), entries);
    ASSERT_EQ(run.State, InstallState::Failed);
    EXPECT_EQ(run.Failure.Command, "block_image_update");
    EXPECT_NE(run.Failure.Failure.find("incremental"), std::string::npos) << run.Failure.Failure;
}

TEST_F(BlockRecovery, DynamicPartitionsAreSizedByTheirOpListAndGroupsHoldThem) {
    // Goes in front of Script's text, so that the partitions have their sizes before
    // block_image_update writes to the mapped one.
    const std::string update =
        "assert(update_dynamic_partitions(package_extract_file(\"dynamic_partitions_op_list\")));\n";
    auto entries = entries_;
    // The group may hold 64 MiB and its partitions take 16 and 4 MiB, 20 in all, so the list is
    // accepted. Nothing writes to vendor; it has a size but no data.
    entries["dynamic_partitions_op_list"] =
        "# made by hand\nremove_all_groups\nadd_group main 67108864\nadd system main\n"
        "resize system 16777216\nadd vendor main\nresize vendor 4194304\n";
    InstallRun run = Install(update + Script("map_partition(\"system\")", sha1_), entries);
    ASSERT_EQ(run.State, InstallState::Installed) << run.Failure.Failure;
    EXPECT_EQ(run.LogicalSizes.at("system"), 16777216u);
    EXPECT_EQ(run.LogicalSizes.at("vendor"), 4194304u);
    // The image file has the full size from the resize line, however few blocks the transfer list
    // writes.
    EXPECT_EQ(GetFileSizeOrZero(run.Images.at("system")), 16777216u);

    // Only the list changes: system still wants 16 MiB, but the group now holds 8. The failure
    // names the update command, although an assert is wrapped round it.
    entries["dynamic_partitions_op_list"] =
        "remove_all_groups\nadd_group main 8388608\nadd system main\nresize system 16777216\n";
    run = Install(update + Script("map_partition(\"system\")", sha1_), entries);
    ASSERT_EQ(run.State, InstallState::Failed);
    EXPECT_EQ(run.Failure.Command, "update_dynamic_partitions");
    EXPECT_NE(run.Failure.Failure.find("group main"), std::string::npos) << run.Failure.Failure;
}

}  // namespace
}  // namespace tolvin::install
