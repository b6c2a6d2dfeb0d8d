// The proof of install over whole jobs: a file-based and a block-based ROM rebuilt and proven
// to install as expected, with their reports, and a rebuild that damages what it was never
// asked to touch caught before it replaces an earlier output.
#include "engine/rom/install_proof.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/job/preinstall_job.h"
#include "engine/os/file_ops.h"
#include "engine/rom/job_events.h"
#include "tests/support/block_fixture.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;

// A file-based ROM as the build tools make one: recovery's interpreter, a script that
// installs the system folder and gives it owners, modes and labels.
std::map<std::string, std::string> FileBasedRom() {
    // The "\x7f" stands apart because a hex escape takes every hex digit after it and would
    // swallow the E of "ELF". In the script, toybox gets its own metadata after the recursive
    // call, which would otherwise put it back to mode 0644 and group 0. The ls link exists only
    // through the script, not as an entry, and still counts as an installed file.
    return {
        {"META-INF/com/google/android/update-binary", std::string("\x7f") + "ELF updater"},
        {"META-INF/com/google/android/updater-script",
         "getprop(\"ro.product.device\") == \"walleye\" || abort(\"E3004: not a walleye\");\n"
         "ui_print(\"Installing system\");\n"
         "format(\"ext4\", \"EMMC\", \"/dev/block/bootdevice/by-name/system\", \"0\", "
         "\"/system\");\n"
         "mount(\"ext4\", \"EMMC\", \"/dev/block/bootdevice/by-name/system\", \"/system\");\n"
         "package_extract_dir(\"system\", \"/system\");\n"
         "symlink(\"toybox\", \"/system/bin/ls\");\n"
         "set_metadata_recursive(\"/system\", \"uid\", 0, \"gid\", 0, \"dmode\", 0755, "
         "\"fmode\", 0644, \"capabilities\", 0x0, \"selinux_label\", "
         "\"u:object_r:system_file:s0\");\n"
         "set_metadata(\"/system/bin/toybox\", \"uid\", 0, \"gid\", 2000, \"mode\", 0755, "
         "\"capabilities\", 0x0, \"selinux_label\", \"u:object_r:toolbox_exec:s0\");\n"
         "unmount(\"/system\");\n"},
        {"system/app/Old.apk", "old application"},
        {"system/app/Maps/Maps.apk", "maps application"},
        {"system/bin/toybox", "toybox binary"},
        {"system/build.prop", "ro.build.id=QQ3A\n"},
    };
}

// Each test gets its own folder, workspace and sink, changes the inputs it needs and then calls
// Run(). The verdict is read from the events the job sent and from the files it left in the output
// folder.
class ProvenJob : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay below dir: members are initialised in the order they are declared, and this one
    // needs the folder's path.
    Workspace workspace = RealWorkspace(dir.Path() + "work/");
    RecordingSink sink;
    JobInputs inputs;

    // Each job here adds New.apk, which is where the one added file in the counts comes from. It
    // holds plain text and is no real archive, so taking libraries out of it is turned off.
    void SetUp() override {
        MakeFolder(workspace.ProgramFolder);
        WriteFile(dir.File("pkgs/New.apk"), "new application");
        inputs.PackagePaths = {dir.Path() + "pkgs/New.apk"};
        inputs.ExtractLibraries = false;
    }
    // Reads workspace and inputs as they stand at the call, so a test has to finish its changes to
    // them first.
    JobOutcome Run() { return PreinstallJob(workspace, inputs, sink, {}, nullptr, 0); }
    std::string Output(const std::string& name) const { return workspace.OutputFolder() + name; }
    std::vector<JobEvent> EventsOf(JobEventKind kind) const {
        std::vector<JobEvent> found;
        for (const auto& event : sink.Events()) {
            if (event.Kind == kind) found.push_back(event);
        }
        return found;
    }
    // Gives the line of the first event of that kind, or an empty string when there is none or it
    // has no line. That lets a failure message name events that may not have happened.
    std::string LineOf(JobEventKind kind) const {
        const auto events = EventsOf(kind);
        return events.empty() ? std::string() : LineFor(events.front()).value_or("");
    }
};

TEST_F(ProvenJob, AFileBasedRomInstallsAsExpectedAndItsReportSaysSo) {
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/update.zip", FileBasedRom())};
    // A file-based ROM names what to remove by its entry in the package, without a leading slash.
    inputs.RemovalEntries = {"system/app/Old.apk"};
    inputs.ReportJson = true;
    EXPECT_TRUE(Run().AllSucceeded());

    const auto proven = EventsOf(JobEventKind::InstallProven);
    // If there is no proof, the message shows the line of the failed or the not emulated verdict
    // instead, which holds the reason. It is an ASSERT because proven[0] is read next.
    ASSERT_EQ(proven.size(), 1u) << LineOf(JobEventKind::InstallFailed)
                                 << LineOf(JobEventKind::InstallNotEmulated);
    EXPECT_EQ(proven[0].Added, 1);
    EXPECT_EQ(proven[0].Removed, 1);
    EXPECT_EQ(proven[0].Untouched, 4);  // Maps.apk, toybox, build.prop and the ls link
    EXPECT_EQ(proven[0].Notes, 1);      // the check of the phone it cannot make
    // The line for the user must carry the same three counts as the event: 1 added, 1 removed, 4
    // untouched.
    EXPECT_NE(LineOf(JobEventKind::InstallProven).find("安装结果符合预期（添加1个，清除1个，未改动4个）"),
              std::string::npos)
        << LineOf(JobEventKind::InstallProven);

    const std::string report = ReadFile(Output("update.zip.report.txt"));
    EXPECT_NE(report.find("Verdict: installs as expected (1 added, 1 removed, 4 untouched)"),
              std::string::npos)
        << report;
    // The check that could not be made is the script's getprop comparison, so the report has to
    // name the property it asks for.
    EXPECT_NE(report.find("ro.product.device"), std::string::npos) << report;
    const std::string json = ReadFile(Output("update.zip.report.json"));
    EXPECT_NE(json.find("\"verdict\": \"installs-as-expected\""), std::string::npos) << json;
}

TEST_F(ProvenJob, ARebuildThatDamagesAnUntouchedEntryIsCaughtAndTheEarlierOutputKept) {
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/update.zip", FileBasedRom())};
    // The same length as the real file: only its bytes tell it apart.
    workspace.ArchiverPath =
        MakeDamagingArchiver(dir.Path() + "damaging/", "system/bin/toybox", "toybox BINARY");
    MakeFolderTree(workspace.OutputFolder());
    // Both files are put there before the run, with contents no job would write, so any
    // replacement shows.
    WriteFile(Output("update.zip"), "an earlier output");
    WriteFile(Output("update.zip.report.txt"), "its report");

    const JobOutcome outcome = Run();
    EXPECT_EQ(outcome.RomsFailed, 1);
    const std::string line = LineOf(JobEventKind::InstallFailed);
    // Size, owner, mode and label all agree, so the difference is found by content alone and is
    // told with the path on the phone.
    EXPECT_NE(line.find("/system/bin/toybox: changed: bytes"), std::string::npos) << line;
    // The proof has to come before the new package takes the output's place; after that the
    // earlier one would be lost. The earlier report stays too, since it still describes the
    // package beside it.
    EXPECT_EQ(ReadFile(Output("update.zip")), "an earlier output");
    EXPECT_EQ(ReadFile(Output("update.zip.report.txt")), "its report");
    // A ROM whose proof failed must not be announced as done as well.
    EXPECT_TRUE(EventsOf(JobEventKind::RomSucceeded).empty());
}

TEST_F(ProvenJob, ABlockBasedRomInstallsAsExpected) {
    // The names are relative to the system partition: app/Old/Old.apk is installed as
    // /system/app/Old/Old.apk.
    inputs.RomPaths = {MakeTransferListRom(dir.Path() + "roms/block.zip",
                                           {{"app/Old/Old.apk", "old application"},
                                            {"app/Maps/Maps.apk", RandomBytes(30000, 3)},
                                            {"etc/selinux/plat_file_contexts", SystemFileContexts()},
                                            {"build.prop", "ro.build.id=QQ3A\n"}},
                                           {}, 4, true)};
    // Here the removal is a path on the phone and names a folder. It holds one file, and Removed
    // is 1 below because the folder itself is not counted.
    inputs.RemovalEntries = {"/system/app/Old"};
    EXPECT_TRUE(Run().AllSucceeded());
    const auto proven = EventsOf(JobEventKind::InstallProven);
    ASSERT_EQ(proven.size(), 1u) << LineOf(JobEventKind::InstallFailed)
                                 << LineOf(JobEventKind::InstallNotEmulated);
    EXPECT_EQ(proven[0].Added, 1);
    EXPECT_EQ(proven[0].Removed, 1);
    // Three of the four files given above remain, Maps.apk, plat_file_contexts and build.prop. The
    // check is a lower bound, so other files in the image do not break it.
    EXPECT_GE(proven[0].Untouched, 3);
    const std::string report = ReadFile(Output("block.zip.report.txt"));
    // With -f e2fsck checks even a file system marked clean, and with -n it opens it read-only and
    // repairs nothing, so the verdict is about the image as it was built.
    EXPECT_NE(report.find("File system of system (e2fsck -fn): clean"), std::string::npos)
        << report;
    // The source's system is read from the image the rebuild unpacked, not installed again.
    EXPECT_NE(report.find("source image read during the rebuild"), std::string::npos) << report;
}

TEST_F(ProvenJob, RomsSideBySideAreEachProvenWithAReportOfTheirOwn) {
    auto other = FileBasedRom();
    // One file more than in the other ROM, so the two proofs have different counts and a mix-up
    // between them would show.
    other["system/app/Extra.apk"] = "another application";
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/one.zip", FileBasedRom()),
                       MakeRom(dir.Path() + "roms/two.zip", other)};
    inputs.ParallelRoms = 2;
    EXPECT_TRUE(Run().AllSucceeded());
    const auto proven = EventsOf(JobEventKind::InstallProven);
    ASSERT_EQ(proven.size(), 2u) << LineOf(JobEventKind::InstallFailed);
    for (const auto& event : proven) {
        EXPECT_EQ(event.Added, 1) << event.Subject;
        // Nothing is removed in this job, so Old.apk stays and one.zip has 5 untouched: three
        // applications and files besides it and the ls link. Extra.apk makes it 6 for two.zip. The
        // events are told apart by Subject, since ROMs that run side by side may finish in either
        // order.
        EXPECT_EQ(event.Untouched, event.Subject == "two.zip" ? 6 : 5) << event.Subject;
    }
    // Each report must name its own source, which would fail if the two jobs shared a report or
    // wrote over each other's.
    EXPECT_NE(ReadFile(Output("one.zip.report.txt")).find("rebuilt from one.zip"), std::string::npos);
    EXPECT_NE(ReadFile(Output("two.zip.report.txt")).find("rebuilt from two.zip"), std::string::npos);
}

TEST_F(ProvenJob, TurnedOffThereIsNoProofAndNoReport) {
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/update.zip", FileBasedRom())};
    inputs.VerifyInstall = false;
    // An earlier output's report would speak of a package that is no longer there.
    MakeFolderTree(workspace.OutputFolder());
    WriteFile(Output("update.zip.report.txt"), "the earlier output's report");
    EXPECT_TRUE(Run().AllSucceeded());
    // With the proof off, none of its three verdicts may be sent, not even the one that says the
    // install was not emulated.
    for (const auto kind : {JobEventKind::InstallProven, JobEventKind::InstallFailed,
                            JobEventKind::InstallNotEmulated}) {
        EXPECT_TRUE(EventsOf(kind).empty());
    }
    EXPECT_FALSE(PathExists(Output("update.zip.report.txt")));
}

TEST_F(ProvenJob, AShellInstallerIsNotEmulatedAndKeptWithItsReason) {
    auto entries = FileBasedRom();
    // Only the update-binary is replaced. The updater-script is still in the package and could be
    // read, but this installer would not run it, so a proof based on it would say nothing about
    // the real install.
    entries["META-INF/com/google/android/update-binary"] = "#!/sbin/sh\n# installs by itself\n";
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/update.zip", entries)};
    // Not being able to emulate an installer is no failure: the job succeeds, the output is kept
    // and the reason is told.
    EXPECT_TRUE(Run().AllSucceeded());
    const std::string line = LineOf(JobEventKind::InstallNotEmulated);
    EXPECT_NE(line.find("shell script"), std::string::npos) << line;
    EXPECT_TRUE(PathExists(Output("update.zip")));
}

}  // namespace
}  // namespace tolvin
