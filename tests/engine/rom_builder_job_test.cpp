// The job with what ROM builders use beyond adding packages: a removal list over a batch,
// removal-only jobs, privileged applications, the native libraries of added applications,
// and the check of each new package; all on real packages with the real archiver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "engine/archive/archive_reading.h"
#include "engine/job/preinstall_job.h"
#include "engine/job/rom_scan.h"
#include "engine/os/file_ops.h"
#include "engine/rom/job_events.h"
#include "services/rom_ordered_lines.h"
#include "tests/support/apk_fixture.h"
#include "tests/support/block_fixture.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;
using Paths = std::set<std::string>;

// The entry that decides between a passed and a warned output check: below, good.zip carries it
// and old.zip does not.
const std::string kUpdateBinary = "META-INF/com/google/android/update-binary";

// A test fills inputs, calls Run(), then looks at the outcome, at the packages written to the
// output folder and at the events kept in sink. GoogleTest builds a new fixture for each test, so
// neither files nor events carry over from one test to the next.
class BuilderJob : public ::testing::Test {
protected:
    // Must stay declared before workspace, whose initializer already asks it for its path.
    TempDir dir;
    Workspace workspace = RealWorkspace(dir.Path() + "work/");
    RecordingSink sink;
    JobInputs inputs;

    // Writes the content as it is, not as an archive, so a package made here has no manifest or
    // libraries to read; tests that need those use MakeApk or MakeZip. The name may include a
    // folder: "Notes.APK" and "other/Notes.apk" are two files whose names collide only once they
    // are staged.
    std::string Package(const std::string& name, const std::string& content) {
        WriteFile(dir.File("pkgs/" + name), content);
        return dir.Path() + "pkgs/" + name;
    }
    // Uses workspace and inputs as they stand at the call, so a test has to finish changing them
    // first.
    JobOutcome Run() { return PreinstallJob(workspace, inputs, sink, {}, nullptr, 0); }
    // A new package keeps the file name of its ROM. The ROMs of one batch therefore have different
    // names here, even where they lie in different folders.
    std::string Output(const std::string& name) const { return workspace.OutputFolder() + name; }
    // Every entry of a package, folders included.
    Paths AllEntries(const std::string& package) {
        // As a set, two packages compare equal when they hold the same paths, whatever the order
        // of their entries.
        Paths paths;
        const auto entries = ListAllEntries(workspace, package);
        for (const auto& entry : entries.value()) paths.insert(entry.Path);
        return paths;
    }
    // In the order they are read: a batch's ROMs one after the other.
    Lines LinesOf(JobEventKind kind) const {
        // The kind is filtered behind the reordering, not before it: RomOrderedEvents is given
        // every event of the job, and only what it passes on is compared with kind. The result of
        // LineFor is dereferenced without a check, so ask only for kinds that have a line of text.
        Lines lines;
        RomOrderedEvents inOrder([&](const JobEvent& event) {
            if (event.Kind == kind) lines.push_back(*LineFor(event));
        });
        for (const auto& event : sink.Events()) inOrder.Take(event);
        return lines;
    }
};

// A list entry names an application rather than an exact path. With or without ".apk", or written
// as folder and file, it matches the single file as well as the folder: "system/app/Email.apk"
// takes the folder system/app/Email out of full.zip, and "system/app/Maps/Maps.apk" takes the
// single file system/app/Maps.apk.
TEST_F(BuilderJob, AListAppliesToEveryRomOfABatchAndSaysWhatARomLacks) {
    inputs.RemovalList = {"system/app/Browser", "system/app/Email.apk", "system/priv-app/Calendar",
                          "system/app/Maps/Maps.apk"};
    // The first ROM has all four in both layouts, the second two, the third none.
    inputs.RomPaths = {
        MakeRom(dir.Path() + "roms/a/full.zip", {{"system/app/Browser.apk", "b"},
                                                 {"system/app/Browser.odex", "bo"},
                                                 {"system/app/Email/Email.apk", "e"},
                                                 {"system/app/Email/oat/arm/Email.odex", "eo"},
                                                 {"system/priv-app/Calendar/Calendar.apk", "c"},
                                                 {"system/app/Maps.apk", "m"},
                                                 {"system/app/Keep.apk", "k"}}),
        MakeRom(dir.Path() + "roms/b/half.zip", {{"system/app/Browser/Browser.apk", "b"},
                                                 {"system/app/Maps/Maps.apk", "m"},
                                                 {"system/app/Keep.apk", "k"}}),
        MakeRom(dir.Path() + "roms/c/none.zip", {{"system/app/Keep.apk", "k"}}),
    };
    // One run handles all three ROMs, so whatever the list finds in the first must not decide what
    // is looked for in the next.
    const auto outcome = Run();
    EXPECT_TRUE(outcome.AllSucceeded());
    EXPECT_EQ(outcome.RomsSucceeded, 3);

    // Browser.odex and the odex file below Email/oat are gone too, though no list entry names
    // them: what belongs to an application leaves with it. The manifest was put in by MakeRom.
    EXPECT_EQ(ZipEntries(Output("full.zip")),
              (Lines{"META-INF/MANIFEST.MF", "system/app/Keep.apk"}));
    // The two ROMs differ only in Browser and Maps, both on the list, so after the removal their
    // entries must be the same.
    EXPECT_EQ(ZipEntries(Output("half.zip")), ZipEntries(Output("none.zip")));
    // The lines name what was found in the ROM, not the list entry that matched it. Four come from
    // full.zip, in path order rather than list order (Maps before Calendar), and two from
    // half.zip, where the same applications are folders. Browser.odex gets no line of its own.
    EXPECT_EQ(LinesOf(JobEventKind::EntryRemoved),
              (Lines{"清除system/app/Browser.apk 成功。", "清除system/app/Email 成功。",
                     "清除system/app/Maps.apk 成功。", "清除system/priv-app/Calendar 成功。",
                     "清除system/app/Browser 成功。", "清除system/app/Maps 成功。"}));
    // A ROM that lacks a listed application says so, and that is no failure.
    EXPECT_EQ(LinesOf(JobEventKind::ListEntryAbsent),
              (Lines{"ROM包half.zip中没有system/app/Email.apk，不需要清除。",
                     "ROM包half.zip中没有system/priv-app/Calendar，不需要清除。",
                     "ROM包none.zip中没有system/app/Browser，不需要清除。",
                     "ROM包none.zip中没有system/app/Email.apk，不需要清除。",
                     "ROM包none.zip中没有system/priv-app/Calendar，不需要清除。",
                     "ROM包none.zip中没有system/app/Maps/Maps.apk，不需要清除。"}));
    EXPECT_FALSE(IsFailure(JobEventKind::ListEntryAbsent));
    // The clean-up of a ROM is announced once even when nothing in it matches the list.
    const Lines lines = sink.Texts(Heard::Line);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "清理none.zip 中的预装软件。"), 1);
}

// The applications lie inside the system image here, not among the package's entries. The list
// covers a folder, a single file and an application the image lacks, and each of the three must
// get its own line.
TEST_F(BuilderJob, InABlockBasedRomTheListIsCarriedOutInsideItsImage) {
    inputs.RemovalList = {"system/app/Calc", "system/app/Old.apk", "system/app/Gone"};
    inputs.CheckOutput = true;
    inputs.RomPaths = {MakeTransferListRom(
        dir.Path() + "roms/ota.zip",
        {{"system/app/Calc/Calc.apk", std::string(30000, 'c')},
         {"system/app/Old.apk", "old"},
         {"system/app/Keep/Keep.apk", "k"},
         {"system/etc/selinux/plat_file_contexts", "/system(/.*)?  u:object_r:system_file:s0\n"}})};
    const auto outcome = Run();
    EXPECT_TRUE(outcome.AllSucceeded());
    const Lines lines = sink.Texts(Heard::Line);
    // The lines are looked up one by one instead of comparing the whole log, so other lines about
    // the image do not matter here. Each quotes the list entry as it was written.
    for (const std::string line :
         {"从镜像中清除system/app/Calc成功。", "从镜像中清除system/app/Old.apk成功。",
          "镜像中没有system/app/Gone，无需清除。"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    // The package's own files know nothing of the image's applications: no line of ours says
    // they are absent, and the check does not look for them among the package's files.
    EXPECT_TRUE(LinesOf(JobEventKind::ListEntryAbsent).empty());
    EXPECT_TRUE(LinesOf(JobEventKind::OutputCheckFailed).empty());
    // One ROM gives exactly one verdict. Passed and warned both count, since this test is about
    // the removals and not about what else the package contains.
    EXPECT_EQ(LinesOf(JobEventKind::OutputCheckPassed).size() +
                  LinesOf(JobEventKind::OutputCheckWarned).size(),
              1u);
}

// With no packages chosen, the new ROM must be the old one less the removed file, and the log must
// hold the job's own lines and no others.
TEST_F(BuilderJob, ARemovalOnlyJobRemovesAndAddsNothing) {
    const auto rom = MakeRom(dir.Path() + "roms/r.zip", {{"system/app/Browser.apk", "b"},
                                                         {"system/app/Keep.apk", "k"},
                                                         {"system/lib/libc.so", "c"}});
    inputs.RomPaths = {rom};
    inputs.RemovalEntries = {"system/app/Browser.apk"};
    inputs.VerifyInstall = false;  // every line of the job itself, and only those
    // RemovalEntries alone counts as work, with PackagePaths left empty.
    ASSERT_TRUE(HasWorkForRoms(inputs));
    EXPECT_TRUE(Run().AllSucceeded());
    // The expectation is derived from the ROM itself, folder entries included, so a staging folder
    // such as system/app/ slipping in would make the sets differ.
    Paths expected = AllEntries(rom);
    expected.erase("system/app/Browser.apk");
    EXPECT_EQ(AllEntries(Output("r.zip")), expected) << "not even an empty folder was added";
    // The complete log, in order. The line about preparing packages appears even though there are
    // none, and the summary at the end counts ROMs and failed steps separately.
    EXPECT_EQ(sink.Texts(Heard::Line),
              (Lines{"创建临时文件夹完成。", "创建新ROM保存文件夹完成。", "预处理APK包完成。",
                     "清理r.zip 中的预装软件。", "清除system/app/Browser.apk 成功。",
                     "ROM包r.zip处理成功。", "处理已完成，新ROM包保存在NewRom文件夹中。",
                     "ROM包处理成功1个，失败0个；失败的步骤0个。新ROM包的文件夹：" +
                         workspace.OutputFolder()}));
}

// HasWorkForRoms judges by the inputs alone; no ROM is chosen or opened in this test.
TEST_F(BuilderJob, NeitherPackagesNorRemovalsIsNoWork) {
    EXPECT_FALSE(HasWorkForRoms(inputs));
    EXPECT_FALSE(HasWorkForRoms(inputs)) << "removal asked for, nothing marked";
    // A list is enough to make work, before it is known whether a ROM has the application at all.
    inputs.RemovalList = {"system/app/Browser"};
    EXPECT_TRUE(HasWorkForRoms(inputs));
}

// The scan offers one item per application, sorted by path, and leaves out the odex files. The job
// then handles system/priv-app the way it handles system/app, for removals as for additions.
TEST_F(BuilderJob, PrivilegedApplicationsAreScannedRemovedAndAdded) {
    const auto rom = MakeRom(dir.Path() + "roms/r.zip",
                             {{"system/app/Browser.apk", "b"},
                              {"system/priv-app/Phone.apk", "p"},
                              {"system/priv-app/Phone.odex", "po"},
                              {"system/priv-app/Calendar/Calendar.apk", "c"},
                              {"system/priv-app/Calendar/oat/arm/Calendar.odex", "co"}});
    // The scan gets a sink of its own, so its events stay apart from those of the job.
    RecordingSink scan;
    ASSERT_TRUE(ScanRom(workspace, rom, scan));
    ASSERT_EQ(scan.Texts(Heard::ScanItem),
              (Lines{"system/app/Browser.apk", "system/priv-app/Calendar/Calendar.apk",
                     "system/priv-app/Phone.apk"}));

    inputs.RomPaths = {rom};
    // One entry names a file and the other a folder, as the two applications are laid out in this
    // ROM. The odex file of each must go along with it.
    inputs.RemovalEntries = {"system/priv-app/Phone.apk", "system/priv-app/Calendar"};
    inputs.PackagePaths = {Package("Store.apk", "store"), Package("Notes.apk", "notes")};
    // A privileged package is listed twice: in PackagePaths to be added at all, and here to go to
    // system/priv-app instead of system/app. Notes.apk is only in the first list and lands in
    // system/app.
    inputs.PrivilegedPackagePaths = {inputs.PackagePaths[0]};
    EXPECT_TRUE(Run().AllSucceeded());
    EXPECT_EQ(ZipEntries(Output("r.zip")),
              (Lines{"META-INF/MANIFEST.MF", "system/app/Browser.apk", "system/app/Notes.apk",
                     "system/priv-app/Store.apk"}));
}

// Android loads only packages whose names end in ".apk": one chosen as "Notes.APK" would be
// on the phone and never installed. It goes in with a lower-case ending, in either layout,
// and a package of that staged name chosen as well is one name twice.
TEST_F(BuilderJob, AnUpperCaseApkEndingGoesInLowerCase) {
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/r.zip", {{"system/app/Keep.apk", "k"}})};
    // The third package shows that the lowering is for ".apk" only: libx.SO keeps its ending and
    // is still put in system/lib as a library. The fourth has the name that Notes.APK gets when
    // staged.
    inputs.PackagePaths = {Package("Notes.APK", "notes"), Package("Store.Apk", "store"),
                           Package("libx.SO", "x"), Package("other/Notes.apk", "again")};
    // The mark holds the path as it was chosen, "Store.Apk", and must still be matched after the
    // staged name has become Store.apk.
    inputs.PrivilegedPackagePaths = {inputs.PackagePaths[1]};
    const JobOutcome outcome = Run();
    EXPECT_EQ(ZipEntries(Output("r.zip")),
              (Lines{"META-INF/MANIFEST.MF", "system/app/Keep.apk", "system/app/Notes.apk",
                     "system/lib/libx.SO", "system/priv-app/Store.apk"}));
    // The first of two packages with the same staged name wins: the content is "notes", not
    // "again".
    EXPECT_EQ(ZipEntryContent(Output("r.zip"), "system/app/Notes.apk"), "notes");
    EXPECT_EQ(
        LinesOf(JobEventKind::PackageNameLowered),
        (Lines{"Notes.APK的扩展名改成了小写，以Notes.apk预装：Android只载入以.apk结尾的程序包。",
               "Store.Apk的扩展名改成了小写，以Store.apk预装：Android只载入以.apk结尾的程序包。"}));
    EXPECT_EQ(LinesOf(JobEventKind::PackageNameTaken),
              Lines{"文件Notes.apk与前面选择的另一个文件同名，已跳过。"});
    // The skipped package counts against the job, although the ROM was written with everything
    // else in it.
    EXPECT_FALSE(outcome.AllSucceeded());
}

// The same application goes into ROMs of different processors. For each ROM the job has to choose
// again from the three ABIs in Maps.apk, and a block-based ROM also needs another place for the
// copies than a file-based one.
TEST_F(BuilderJob, EachRomGetsTheLibrariesOfItsAbisWhereItsAndroidLoadsThem) {
    const auto maps = MakeZip(dir.Path() + "pkgs/Maps.apk", {{"classes.dex", "d"},
                                                             {"lib/arm64-v8a/libmaps.so", "arm64"},
                                                             {"lib/armeabi-v7a/libmaps.so", "arm"},
                                                             {"lib/x86/libmaps.so", "x86"}});
    inputs.PackagePaths = {maps, Package("libextra.so", "extra")};
    // This ROM runs 64-bit and 32-bit code, so libmaps.so is expected twice: the arm64-v8a build
    // for the 64-bit side and the armeabi-v7a build for the 32-bit side.
    const std::string arm64Prop =
        "ro.product.cpu.abilist=arm64-v8a,armeabi-v7a,armeabi\n"
        "ro.product.cpu.abilist32=armeabi-v7a,armeabi\n";
    // The x86 ROM first: what it got must not stay for the ROMs after it.
    inputs.RomPaths = {
        MakeRom(dir.Path() + "roms/x86.zip", {{"system/build.prop", "ro.product.cpu.abi=x86\n"}}),
        MakeRom(dir.Path() + "roms/arm.zip",
                {{"system/build.prop", "ro.product.cpu.abi=armeabi-v7a\n"}}),
        MakeRom(dir.Path() + "roms/arm64.zip", {{"system/build.prop", arm64Prop}}),
        MakeTransferListRom(dir.Path() + "roms/ota.zip",
                            {{"system/build.prop", arm64Prop},
                             {"system/etc/selinux/plat_file_contexts",
                              "/system(/.*)?  u:object_r:system_file:s0\n"}})};
    EXPECT_TRUE(Run().AllSucceeded());
    EXPECT_EQ(ZipEntryContent(Output("x86.zip"), "system/lib/libmaps.so"), "x86");
    EXPECT_EQ(ZipEntryContent(Output("arm.zip"), "system/lib/libmaps.so"), "arm");
    // A library chosen as a package of its own goes to system/lib beside those taken out of
    // applications.
    EXPECT_EQ(ZipEntryContent(Output("arm.zip"), "system/lib/libextra.so"), "extra");
    EXPECT_EQ(ZipEntryContent(Output("arm64.zip"), "system/lib64/libmaps.so"), "arm64");
    EXPECT_EQ(ZipEntryContent(Output("arm64.zip"), "system/lib/libmaps.so"), "arm");
    // A ROM that names only a 32-bit ABI gets no 64-bit copy.
    EXPECT_EQ(AllEntries(Output("arm.zip")).count("system/lib64/libmaps.so"), 0u);
    const std::string image = dir.Path() + "installed.img";
    InstallSystemFromRom(Output("ota.zip"), image);
    // In the image the copies go below the application's own folder, and the subfolder is named
    // after the instruction set, not the ABI: arm64-v8a becomes arm64, armeabi-v7a becomes arm.
    EXPECT_EQ(Debugfs(image, "cat /system/app/Maps/lib/arm64/libmaps.so"), "arm64");
    EXPECT_EQ(Debugfs(image, "cat /system/app/Maps/lib/arm/libmaps.so"), "arm");
    EXPECT_FALSE(StatInImage(image, "/system/lib64/libmaps.so").Found);
    // One line for each ROM, in batch order, naming every ABI taken and its folder. Where there
    // are two, the 64-bit one comes first.
    EXPECT_EQ(
        LinesOf(JobEventKind::LibrariesStaged),
        (Lines{"从Maps.apk中取出库文件：x86的libmaps.so放入system/lib/。",
               "从Maps.apk中取出库文件：armeabi-v7a的libmaps.so放入system/lib/。",
               "从Maps.apk中取出库文件：arm64-v8a的libmaps.so放入system/lib64/；"
               "armeabi-v7a的libmaps.so放入system/lib/。",
               "从Maps.apk中取出库文件：arm64-v8a的libmaps.so放入/system/app/Maps/lib/arm64/；"
               "armeabi-v7a的libmaps.so放入/system/app/Maps/lib/arm/。"}));
    // The application itself keeps its libraries; only copies go beside it.
    EXPECT_EQ(ZipEntryContent(Output("arm.zip"), "system/app/Maps.apk"), ReadFile(maps));
}

// An application may bring a library under a name the ROM already uses. Overwriting the ROM's file
// could break the programs that load it, so the application's copy gives way.
TEST_F(BuilderJob, TheRomsOwnLibrariesAreNeverReplacedByAnApplications) {
    // Two of the three libraries clash with file.zip and one is new, which shows that a clash
    // holds back only the library concerned and not the rest of the package.
    inputs.PackagePaths = {
        MakeZip(dir.Path() + "pkgs/Net.apk", {{"lib/armeabi-v7a/libc.so", "app libc"},
                                              {"lib/armeabi-v7a/libssl.so", "app ssl"},
                                              {"lib/armeabi-v7a/libnet.so", "net"}})};
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/file.zip", {{"system/lib/libc.so", "rom libc"},
                                                              {"system/lib/libssl.so", "rom ssl"}}),
                       MakeTransferListRom(dir.Path() + "roms/ota.zip",
                                           {{"system/lib/libc.so", "rom libc"},
                                            {"system/etc/selinux/plat_file_contexts",
                                             "/system(/.*)?  u:object_r:system_file:s0\n"}})};
    EXPECT_TRUE(Run().AllSucceeded());
    EXPECT_EQ(ZipEntryContent(Output("file.zip"), "system/lib/libc.so"), "rom libc");
    EXPECT_EQ(ZipEntryContent(Output("file.zip"), "system/lib/libssl.so"), "rom ssl");
    EXPECT_EQ(ZipEntryContent(Output("file.zip"), "system/lib/libnet.so"), "net");
    // In an image the application has a folder of its own: its libraries never meet the ROM's.
    const std::string image = dir.Path() + "installed.img";
    InstallSystemFromRom(Output("ota.zip"), image);
    EXPECT_EQ(Debugfs(image, "cat /system/lib/libc.so"), "rom libc");
    // This ROM has no libssl.so, so a copy in /system/lib could only have come from Net.apk.
    EXPECT_FALSE(StatInImage(image, "/system/lib/libssl.so").Found);
    // The application's libc.so is kept here in full, because below Net/ it does not share a
    // folder with the ROM's file.
    EXPECT_EQ(Debugfs(image, "cat /system/app/Net/lib/arm/libc.so"), "app libc");
    // Both lines come from file.zip. There is none for libnet.so, which was free to go in, and
    // none for the image.
    EXPECT_EQ(
        LinesOf(JobEventKind::LibraryKeptFromRom),
        (Lines{
            "ROM中已有system/lib/libc.so，保留ROM自带的库文件，没有换成Net.apk中的同名文件。",
            "ROM中已有system/lib/libssl.so，保留ROM自带的库文件，没有换成Net.apk中的同名文件。"}));
}

// The file lists those permissions the application requests and the ROM's framework declares as
// privileged, so the job needs both the application's manifest and the framework of each ROM.
TEST_F(BuilderJob, PrivilegedApplicationsGetTheirPermissionsFileOnEveryRomKind) {
    // The framework declares one permission of each sort. It is read into a string because the
    // same bytes become an entry in two ROMs.
    const auto framework = ReadFile(MakeFrameworkRes(
        dir.Path() + "fw/framework-res.apk",
        {{"com.example.PRIV", "signature|privileged"}, {"com.example.NORMAL", "normal"}}));
    // Requests both permissions, so the choice between them must come from the framework and not
    // from the manifest.
    const auto wallet =
        MakeApk(dir.Path() + "pkgs/Wallet.apk",
                ManifestText("package=\"com.example.wallet\"",
                             "<uses-permission android:name=\"com.example.PRIV\"/>"
                             "<uses-permission android:name=\"com.example.NORMAL\"/>"));
    inputs.PackagePaths = {wallet};
    inputs.PrivilegedPackagePaths = {wallet};
    // SDK level 28 is Android 9; Android has had allowlists for privileged permissions since 8.0.
    const std::string pie = "ro.build.version.sdk=28\nro.product.cpu.abi=arm64-v8a\n";
    inputs.RomPaths = {
        MakeRom(dir.Path() + "roms/file.zip",
                {{"system/build.prop", pie}, {"system/framework/framework-res.apk", framework}}),
        MakeTransferListRom(dir.Path() + "roms/ota.zip",
                            {{"system/build.prop", pie},
                             {"system/framework/framework-res.apk", framework},
                             {"system/etc/selinux/plat_file_contexts",
                              "/system(/.*)?  u:object_r:system_file:s0\n"}}),
        // Without its framework the ROM's privileged permissions are unknown: the warning stays.
        MakeRom(dir.Path() + "roms/bare.zip", {{"system/build.prop", pie}})};
    // The ROM without a framework does not make the job fail; it only gets its messages.
    EXPECT_TRUE(Run().AllSucceeded());
    const std::string file = "etc/permissions/privapp-permissions-com.example.wallet.xml";
    const std::string xml = ZipEntryContent(Output("file.zip"), "system/" + file);
    EXPECT_NE(xml.find("<privapp-permissions package=\"com.example.wallet\">"), std::string::npos);
    EXPECT_NE(xml.find("<permission name=\"com.example.PRIV\"/>"), std::string::npos);
    // Requested by the application but not privileged, so it does not belong in the file.
    EXPECT_EQ(xml.find("com.example.NORMAL"), std::string::npos);
    const std::string image = dir.Path() + "installed.img";
    InstallSystemFromRom(Output("ota.zip"), image);
    // The image must hold exactly the text that the file-based ROM got; only the way it is stored
    // differs.
    EXPECT_EQ(Debugfs(image, "cat /system/" + file), xml);
    EXPECT_EQ(AllEntries(Output("bare.zip")).count("system/" + file), 0u);
    // One for file.zip and one for ota.zip; bare.zip got no file.
    EXPECT_EQ(LinesOf(JobEventKind::PrivappPermissionsWritten).size(), 2u);
    EXPECT_EQ(
        LinesOf(JobEventKind::FrameworkUnreadable),
        Lines{"无法读取ROM包bare.zip的framework-res.apk，不知道这个ROM的哪些权限是特权权限。"});
    // Said for the bare ROM, and once more among the warnings at the end.
    EXPECT_EQ(LinesOf(JobEventKind::PrivAppWarning).size(), 2u);
}

TEST_F(BuilderJob, LibrariesStayInTheirPackageWhenNotWanted) {
    inputs.PackagePaths = {
        MakeZip(dir.Path() + "pkgs/Maps.apk", {{"lib/armeabi-v7a/libmaps.so", "arm"}})};
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/r.zip", {})};
    // Has to be switched off by hand: the tests above leave it alone and get their libraries
    // extracted.
    inputs.ExtractLibraries = false;
    EXPECT_TRUE(Run().AllSucceeded());
    // The application is still added as a whole; only the copy in system/lib is left out.
    EXPECT_EQ(ZipEntries(Output("r.zip")), (Lines{"META-INF/MANIFEST.MF", "system/app/Maps.apk"}));
    EXPECT_TRUE(LinesOf(JobEventKind::LibrariesStaged).empty());
}

// The two ROMs differ only in the update binary, so the different verdicts can come from nothing
// else.
TEST_F(BuilderJob, EachNewPackageIsCheckedWhenAskedFor) {
    inputs.CheckOutput = true;
    inputs.PackagePaths = {Package("a.apk", "app a")};
    inputs.RemovalEntries = {"system/app/Old.apk"};
    inputs.RomPaths = {
        MakeRom(dir.Path() + "roms/good.zip", {{kUpdateBinary, "b"}, {"system/app/Old.apk", "o"}}),
        MakeRom(dir.Path() + "roms/old.zip", {{"system/app/Old.apk", "o"}})};
    const auto outcome = Run();
    // The line counts 2 removed items although one entry was marked: the number is not the length
    // of RemovalEntries.
    EXPECT_EQ(
        LinesOf(JobEventKind::OutputCheckPassed),
        Lines{"检查新ROM包good.zip：有update-binary，添加的1个文件都在且大小相符，清除的2项都已"
              "不在包中，压缩方式都是Store或Deflate，条目和包都小于4GB。"});
    // A package without the update binary is warned about; the job did all it was to do.
    EXPECT_EQ(
        LinesOf(JobEventKind::OutputCheckWarned),
        Lines{"检查新ROM包old.zip：添加的1个文件都在且大小相符，清除的2项都已不在包中，压缩方式"
              "都是Store或Deflate，条目和包都小于4GB。警告：缺少META-INF/com/google/android/"
              "update-binary，recovery无法刷入。"});
    EXPECT_TRUE(outcome.AllSucceeded());
    // The check comes right after the ROM's own line.
    const Lines lines = sink.Texts(Heard::Line);
    const auto at = std::find(lines.begin(), lines.end(), "ROM包good.zip处理成功。");
    ASSERT_NE(at, lines.end());
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the next line begins with the check's text.
    EXPECT_EQ((at + 1)->rfind("检查新ROM包good.zip：", 0), 0u);
}

TEST_F(BuilderJob, APackageTheRebuildLeftIncompleteFailsItsCheck) {
    // An archiver that claims to have added the staged files but did not.
    WriteFile(dir.Path() + "lazy7za", "#!/bin/sh\n[ \"$1\" = a ] && exit 0\nexec 7za \"$@\"\n");
    ::chmod((dir.Path() + "lazy7za").c_str(), 0755);
    workspace.ArchiverPath = dir.Path() + "lazy7za";
    inputs.CheckOutput = true;
    inputs.PackagePaths = {Package("a.apk", "app a")};
    inputs.RomPaths = {MakeRom(dir.Path() + "roms/r.zip", {{kUpdateBinary, "b"}})};
    const auto outcome = Run();
    // The ROM still counts as succeeded, because the archiver reported success. The failed check
    // is counted as a failed step instead, and that alone makes AllSucceeded() false.
    EXPECT_EQ(outcome.RomsSucceeded, 1);
    EXPECT_EQ(outcome.StepsFailed, 1);
    EXPECT_FALSE(outcome.AllSucceeded());
    const Lines failed = LinesOf(JobEventKind::OutputCheckFailed);
    ASSERT_EQ(failed.size(), 1u);
    // The message has to name the missing entry by its full path in the package, so that the user
    // can tell which file was lost.
    EXPECT_NE(failed[0].find("警告：添加的文件不在包中或大小不符：system/app/a.apk"),
              std::string::npos)
        << failed[0];
}

}  // namespace
}  // namespace tolvin

namespace tolvin {
namespace {

// Each package is listed once for what the job plans with and once for what it wrote: the
// output check reads the listing the rebuild's own check made. The added application's
// manifest is read once for the whole job ("e").
TEST(BuilderJobRuns, ARomIsListedOnceAndItsNewPackageOnce) {
    testing::TempDir dir;
    Workspace workspace = RealWorkspace(dir.Path() + "work/");
    const std::string calls = dir.Path() + "calls";
    const std::string counting = dir.Path() + "counting7za";
    // Each call appends its first argument, the 7za command, to a file and then becomes the real
    // 7za, so the job sees genuine output and exit codes while the file keeps the order of the
    // calls.
    testing::WriteFile(counting, "#!/bin/sh\necho \"$1\" >> '" + calls + "'\nexec 7za \"$@\"\n");
    chmod(counting.c_str(), 0755);
    workspace.ArchiverPath = counting;
    testing::WriteFile(dir.File("pkgs/New.apk"), "new");
    JobInputs inputs;
    inputs.PackagePaths = {dir.Path() + "pkgs/New.apk"};
    inputs.RomPaths = {testing::MakeRom(dir.Path() + "roms/r.zip", {{"system/app/Old.apk", "o"}})};
    inputs.RemovalEntries = {"system/app/Old.apk"};
    // Switched on because the check is what could cost a further listing of the new package.
    inputs.CheckOutput = true;
    // Keeps calls that take libraries out of New.apk from appearing in the sequence.
    inputs.ExtractLibraries = false;
    RecordingSink sink;
    ASSERT_TRUE(PreinstallJob(workspace, inputs, sink, {}, nullptr, 0).AllSucceeded());
    const std::string runs = testing::ReadFile(calls);
    // In order: the manifest of New.apk is read, the ROM is listed, the staged files are added,
    // and the new package is listed. There is no "d" for Old.apk, so the removal does not go
    // through the archiver's delete command.
    EXPECT_EQ(runs, "e\nl\na\nl\n");
}

}  // namespace
}  // namespace tolvin
