// Block-based ROM packages in the job and the scan, on zips made with the real tools: what a
// package is said to be, the applications a scan offers, the steps of a rebuild and the new
// package it writes, and the kinds that are explained and not rebuilt.
#include "engine/rom/block_rom.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>

#include "engine/archive/archive_reading.h"
#include "engine/archive/rom_check.h"
#include "engine/image/block_image.h"
#include "engine/image/erofs_tree.h"
#include "engine/image/hash_tree.h"
#include "engine/job/preinstall_job.h"
#include "engine/job/rom_scan.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/job_events.h"
#include "engine/rom/opened_rom.h"
#include "tests/support/block_fixture.h"
#include "tests/support/erofs_fixture.h"
#include "tests/support/super_fixture.h"
#include "tests/support/lines.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

// A system-as-root image with one application of each kind, loose and in folders.
const std::map<std::string, std::string> kSystem = {
    {"system/app/Browser/Browser.apk", std::string(40000, 'b')},
    {"system/app/Browser/oat/arm64/Browser.odex", "odex"},
    {"system/app/Calc/Calc.apk", std::string(30000, 'c')},
    {"system/app/Old.apk", "old"},
    {"system/app/Old.odex", "old odex"},
    {"system/priv-app/Settings/Settings.apk", std::string(50000, 's')},
    {"system/build.prop", "ro.build.version.sdk=29\n"},
    {"system/etc/selinux/plat_file_contexts", SystemFileContexts()},
};

const Lines kSystemApps = {"/system/app/Browser", "/system/app/Calc", "/system/app/Old.apk",
                           "/system/priv-app/Settings"};

Lines Sorted(Lines lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The chunks of an Android sparse image: each one's type and its length in blocks.
std::vector<std::pair<std::uint16_t, std::uint32_t>> SparseChunks(const std::string& sparse) {
    auto word = [&sparse](std::size_t at, int bytes) {
        std::uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            value = value << 8 | static_cast<unsigned char>(sparse.at(at + static_cast<std::size_t>(i)));
        }
        return value;
    };
    std::vector<std::pair<std::uint16_t, std::uint32_t>> chunks;
    for (std::size_t at = 28; at + 12 <= sparse.size(); at += word(at + 8, 4)) {
        chunks.emplace_back(static_cast<std::uint16_t>(word(at, 2)), word(at + 4, 4));
    }
    return chunks;
}

class BlockRom : public ::testing::Test {
protected:
    TempDir dir;
    Workspace workspace = RealWorkspace(dir.Path() + "work/");
    RecordingSink sink;
    JobInputs inputs;

    void SetUp() override { MakeFolder(workspace.ProgramFolder); }

    std::string Package(const std::string& name, const std::string& content) {
        WriteFile(dir.File("pkgs/" + name), content);
        return dir.Path() + "pkgs/" + name;
    }
    JobOutcome RunJob(StopSignal* stop = nullptr) {
        return PreinstallJob(workspace, inputs, sink, {}, stop, 0);
    }
    std::string Output(const std::string& name) const { return workspace.OutputFolder() + name; }
    Lines Kinds(JobEventKind kind) const {
        Lines subjects;
        for (const auto& event : sink.Events()) {
            if (event.Kind == kind) subjects.push_back(event.Subject);
        }
        return subjects;
    }
    // A job that adds an application to rom alone fails it with line, said just before the
    // ROM's own failure line, and leaves no output and nothing of its work behind.
    void ExpectRomFailsWith(const std::string& rom, const std::string& line) {
        RecordingSink job;
        inputs.PackagePaths = {Package("Maps.apk", "m")};
        inputs.RomPaths = {rom};
        const JobOutcome outcome = PreinstallJob(workspace, inputs, job, {}, nullptr, 0);
        EXPECT_EQ(outcome.RomsSucceeded, 0);
        EXPECT_EQ(outcome.RomsFailed, 1);
        const Lines lines = job.Texts(Heard::Line);
        const auto told = std::find(lines.begin(), lines.end(), line);
        ASSERT_NE(told, lines.end()) << ::testing::PrintToString(lines);
        const std::string name = FileNamePart(rom);
        EXPECT_EQ(*(told + 1), "ROM包" + name + "处理失败。");
        EXPECT_FALSE(PathExists(Output(name)));
        ExpectNothingLeft();
    }
    // Nothing of a job's or scan's work is left: no work area, no half-built package.
    void ExpectNothingLeft() const {
        if (PathExists(workspace.StagingRoot())) {
            EXPECT_TRUE(std::filesystem::is_empty(workspace.StagingRoot()));
        }
        if (!PathExists(workspace.OutputFolder())) return;
        for (const auto& entry : std::filesystem::directory_iterator(workspace.OutputFolder())) {
            EXPECT_EQ(entry.path().filename().string().rfind(".part-", 0), std::string::npos)
                << entry.path();
        }
    }
};

TEST_F(BlockRom, ScanOffersTheApplicationsOfTheSystemImage) {
    const std::string rom = MakeTransferListRom(dir.Path() + "roms/ota.zip", kSystem);
    EXPECT_TRUE(ScanRom(workspace, rom, sink));
    EXPECT_EQ(Sorted(sink.Texts(Heard::ScanItem)), kSystemApps);
    // One line says what the package is and what can be done with it; then the end.
    const Lines lines = sink.Texts(Heard::Line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "ROM包ota.zip是块格式的ROM包（system.transfer.list, system.new.dat.br, "
              "system.patch.dat），system分区是ext4文件系统，其中有4个预装应用：Tolvin会解开其中"
              "的system分区镜像，在镜像里预装和清理应用，检查后写回新的ROM包。");
    EXPECT_EQ(sink.Events().back().Kind, JobEventKind::ScanDone);
    ExpectNothingLeft();
}

// Two images changed side by side (each its own libext2fs handle, brotli stream and work
// folder) beside a package of files: every output right, the block ones clean when installed.
TEST_F(BlockRom, ImagesAndPackagesOfFilesRebuiltSideBySideAreEachRight) {
    inputs.PackagePaths = {Package("Maps.apk", std::string(70000, 'm'))};
    inputs.RomPaths = {MakeTransferListRom(dir.Path() + "a/ota.zip", kSystem),
                       MakeRom(dir.Path() + "files.zip", {{"system/app/Calc.apk", "c"}}),
                       MakeTransferListRom(dir.Path() + "b/ota.zip", kSystem)};
    // A list: each ROM loses what it has of it.
    inputs.RemovalList = {"system/app/Browser"};
    inputs.ParallelRoms = 3;
    ASSERT_TRUE(RunJob().AllSucceeded()) << ::testing::PrintToString(sink.Texts(Heard::Line));
    for (const char* name : {"ota.zip", "ota (2).zip"}) {
        const std::string image = dir.Path() + name + ".img";
        InstallSystemFromRom(Output(name), image);
        EXPECT_EQ(CheckImage(image), 0) << name;
        EXPECT_EQ(Debugfs(image, "cat /system/app/Maps/Maps.apk"), std::string(70000, 'm'));
        EXPECT_FALSE(StatInImage(image, "/system/app/Browser").Found) << name;
    }
    const auto files = ZipEntries(Output("files.zip"));
    EXPECT_TRUE(Has(files, "system/app/Maps.apk"));
    EXPECT_TRUE(Has(files, "system/app/Calc.apk"));
    ExpectNothingLeft();
}

TEST_F(BlockRom, JobPreinstallsAndRemovesInsideTheImageAndWritesANewPackage) {
    const std::string rom = MakeTransferListRom(dir.Path() + "roms/ota.zip", kSystem);
    struct stat before {};
    ASSERT_EQ(::stat(rom.c_str(), &before), 0);
    const std::string romBytes = ReadFile(rom);
    inputs.PackagePaths = {Package("Maps.apk", std::string(70000, 'm')),
                           Package("Wallet.apk", std::string(20000, 'w')),
                           Package("libmaps.so", "elf")};
    inputs.PrivilegedPackagePaths = {dir.Path() + "pkgs/Wallet.apk"};
    inputs.RomPaths = {rom};
    // As the scan offers them, and the file-based forms a user may type.
    inputs.RemovalEntries = {"/system/app/Browser", "system/app/Old.apk", "/system/app/Gone"};
    // Every line of the rebuild in order; the proof's own lines are proven jobs'.
    inputs.VerifyInstall = false;

    const JobOutcome outcome = RunJob();
    EXPECT_EQ(outcome.RomsSucceeded, 1);
    EXPECT_EQ(outcome.RomsFailed, 0);
    EXPECT_EQ(outcome.StepsFailed, 0);

    const Lines lines = sink.Texts(Heard::Line);
    const Lines expected = {
        "复制文件Maps.apk完成。",
        "复制文件Wallet.apk完成。",
        "复制文件libmaps.so完成。",
        "预处理APK包完成。",
        "无法读取Maps.apk的AndroidManifest.xml（包中没有这个文件或无法取出），仍按所选装入，"
        "但不知道它的包名和它要求的权限。",
        "无法读取Wallet.apk的AndroidManifest.xml（包中没有这个文件或无法取出），仍按所选装入，"
        "但不知道它的包名和它要求的权限。",
        "ROM包ota.zip是块格式的ROM包（system.transfer.list, system.new.dat.br, "
        "system.patch.dat）：Tolvin会解开其中的system分区镜像，在镜像里预装和清理应用，检查后写回"
        "新的ROM包。",
        "从ota.zip中取出system.transfer.list, system.new.dat.br, system.patch.dat完成。",
        "解开system分区镜像完成。",
        "从镜像中清除/system/app/Browser成功。",
        "从镜像中清除system/app/Old.apk成功。",
        "镜像中没有/system/app/Gone，无需清除。",
        // The image has no framework-res.apk to tell which permissions are privileged.
        "无法读取ROM包ota.zip的framework-res.apk，不知道这个ROM的哪些权限是特权权限。",
        "注意：Wallet.apk装入了priv-app，但没有为它写入privapp-permissions文件。Android 8.0及以上"
        "版本需要在这个文件中为它列出特权权限，否则设备可能无法开机。",
        "把/system/app/Maps/Maps.apk加入镜像完成。",
        "把/system/priv-app/Wallet/Wallet.apk加入镜像完成。",
        "把/system/lib/libmaps.so加入镜像完成。",
        "用e2fsck检查修改后的镜像，没有发现错误。",
        "把system分区镜像写回传输列表和数据文件完成。",
        "写入新ROM包ota.zip完成。",
        "注意：ROM包ota.zip的system分区已被修改。除非设备的vbmeta关闭了验证（verified boot），"
        "修改过的分区通不过启动验证，设备可能无法开机。",
        "ROM包ota.zip处理成功。",
    };
    // The lines from the first package copy to the ROM's end, in order.
    const auto first = std::find(lines.begin(), lines.end(), expected.front());
    ASSERT_NE(first, lines.end());
    EXPECT_EQ(Lines(first, first + static_cast<long>(std::min<size_t>(
                                       expected.size(), static_cast<size_t>(lines.end() - first)))),
              expected);

    // The source package is only read.
    struct stat after {};
    ASSERT_EQ(::stat(rom.c_str(), &after), 0);
    EXPECT_TRUE(ReadFile(rom) == romBytes);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // The new package: the same entries, the updater untouched, the system image changed.
    const std::string output = Output("ota.zip");
    EXPECT_EQ(Sorted(ZipEntries(output)), Sorted(ZipEntries(rom)));
    for (const auto& [name, content] : UpdaterEntries()) {
        EXPECT_EQ(ZipEntryContent(output, name), content) << name;
    }
    EXPECT_EQ(ZipEntryContent(output, "system.patch.dat"), "");
    const std::string image = dir.Path() + "installed.img";
    InstallSystemFromRom(output, image);
    EXPECT_EQ(CheckImage(image), 0);
    EXPECT_EQ(Debugfs(image, "cat /system/app/Maps/Maps.apk"), std::string(70000, 'm'));
    EXPECT_EQ(Debugfs(image, "cat /system/priv-app/Wallet/Wallet.apk"), std::string(20000, 'w'));
    EXPECT_EQ(Debugfs(image, "cat /system/lib/libmaps.so"), "elf");
    EXPECT_EQ(StatInImage(image, "/system/lib/libmaps.so").Label,
              std::string("u:object_r:system_lib_file:s0") + '\0');
    for (const char* gone :
         {"/system/app/Browser", "/system/app/Old.apk", "/system/app/Old.odex"}) {
        EXPECT_FALSE(StatInImage(image, gone).Found) << gone;
    }
    for (const char* kept : {"/system/app/Calc/Calc.apk", "/system/priv-app/Settings/Settings.apk",
                             "/system/build.prop"}) {
        EXPECT_EQ(StatInImage(image, kept).Type, "regular") << kept;
    }
    ExpectNothingLeft();
}

TEST_F(BlockRom, AFailedStepFailsTheRomAndKeepsAnEarlierOutput) {
    // No room for the new application in the image.
    const std::string rom = MakeTransferListRom(dir.Path() + "roms/ota.zip", kSystem);
    inputs.PackagePaths = {Package("Huge.apk", std::string(40 * 1024 * 1024, 'h'))};
    inputs.RomPaths = {rom};
    MakeFolder(workspace.OutputFolder());
    WriteFile(Output("ota.zip"), "an earlier output");

    const JobOutcome outcome = RunJob();
    EXPECT_EQ(outcome.RomsSucceeded, 0);
    EXPECT_EQ(outcome.RomsFailed, 1);
    EXPECT_EQ(outcome.StepsFailed, 1);
    const Lines failed = Kinds(JobEventKind::ImageStepFailed);
    ASSERT_EQ(failed.size(), 1u);
    const Lines lines = sink.Texts(Heard::Line);
    const auto failure = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("失败：镜像中剩余空间不足") != std::string::npos;
    });
    ASSERT_NE(failure, lines.end());
    EXPECT_EQ(*(failure + 1), "ROM包ota.zip处理失败。");
    EXPECT_TRUE(Kinds(JobEventKind::VerifiedBootWarning).empty());
    EXPECT_EQ(ReadFile(Output("ota.zip")), "an earlier output");
    ExpectNothingLeft();
}

TEST_F(BlockRom, AStopDuringTheRebuildLeavesNoOutput) {
    const std::string rom = MakeTransferListRom(dir.Path() + "roms/ota.zip", kSystem);
    inputs.PackagePaths = {Package("Maps.apk", "m")};
    inputs.RomPaths = {rom};
    StopSignal stop;
    // Stopped as soon as the image is unpacked, halfway through the ROM.
    class StoppingSink : public JobEventSink {
    public:
        StoppingSink(JobEventSink& next, StopSignal& stop) : next_(next), stop_(stop) {}
        void Report(const JobEvent& event) override {
            if (event.Kind == JobEventKind::ImageStepDone && event.Step == block::BlockStep::Unpack)
                stop_.RequestStop();
            next_.Report(event);
        }

    private:
        JobEventSink& next_;
        StopSignal& stop_;
    } stopping(sink, stop);
    const JobOutcome outcome = PreinstallJob(workspace, inputs, stopping, {}, &stop, 0);
    EXPECT_EQ(outcome.RomsSucceeded, 0);
    EXPECT_FALSE(PathExists(Output("ota.zip")));
    EXPECT_TRUE(Kinds(JobEventKind::RomFailed).empty());
    EXPECT_EQ(sink.Texts(Heard::Line).back().rfind("ROM包处理成功0个", 0), 0u);
    ExpectNothingLeft();
}

// The file contexts are the ROM's own: a pattern in them made to backtrack without end fails
// the ROM soon, in a line that names it, instead of holding the job for ever.
TEST_F(BlockRom, ARunawayFileContextsPatternFailsTheRomByName) {
    const std::string runaway = "/system/(.|.|.|.)*Z";
    auto system = kSystem;
    system["system/etc/selinux/plat_file_contexts"] += runaway + "  u:object_r:runaway_file:s0\n";
    const std::string rom = MakeTransferListRom(dir.Path() + "roms/ota.zip", system);
    inputs.PackagePaths = {Package("Zoo.apk", "zoo")};
    inputs.RomPaths = {rom};

    const auto start = std::chrono::steady_clock::now();
    const JobOutcome outcome = RunJob();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(outcome.RomsSucceeded, 0);
    EXPECT_EQ(outcome.RomsFailed, 1);
    const auto& events = sink.Events();
    const auto failed = std::find_if(events.begin(), events.end(), [](const JobEvent& event) {
        return event.Kind == JobEventKind::ImageStepFailed;
    });
    ASSERT_NE(failed, events.end());
    EXPECT_EQ(failed->Step, block::BlockStep::Add);
    EXPECT_EQ(failed->Problem, block::BlockFailure::BadFileContexts);
    EXPECT_EQ(failed->Subject, "/system/app/Zoo/Zoo.apk");
    EXPECT_EQ(failed->Detail, runaway);
    const Lines lines = sink.Texts(Heard::Line);
    const auto told =
        std::find(lines.begin(), lines.end(),
                  "把/system/app/Zoo/Zoo.apk加入镜像失败：无法确定SELinux标签：镜像的"
                  "plat_file_contexts中的规则“/system/(.|.|.|.)*Z”不是有效的正则表达式，"
                  "或者匹配时超出了限制。");
    ASSERT_NE(told, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_EQ(*(told + 1), "ROM包ota.zip处理失败。");
    EXPECT_FALSE(PathExists(Output("ota.zip")));
    ExpectNothingLeft();
}

TEST_F(BlockRom, KindsThatCannotBeRebuiltAreExplainedAndGetNoOutput) {
    // An EROFS system image with what mkfs.erofs cannot write again (a volume name), an A/B
    // payload and a super image with no metadata behind its magic: each told in one line, with
    // its applications where they can be read.
    WriteFile(dir.File("etree/system/app/X/X.apk"), "x");
    WriteFile(dir.File("etree/system/priv-app/Y/Y.apk"), "y");
    ASSERT_EQ(RunTool("mkfs.erofs", {dir.Path() + "erofs.img", dir.Path() + "etree"}), 0);
    std::string named = ReadFile(dir.Path() + "erofs.img");
    named.replace(1024 + 64, 6, "system");
    std::string super(8192, '\0');
    super[4096] = 'g';
    super[4097] = 'D';
    super[4098] = 'l';
    super[4099] = 'a';

    struct Case {
        std::string rom;
        std::map<std::string, std::string> entries;
        std::string line;
        Lines apps;  // what a scan offers
    };
    const std::vector<Case> cases = {
        {"named.zip",
         {{"system.img", named}},
         "打开system.img分区的文件系统失败：该镜像用到了Tolvin无法照原样写回的特性：a volume "
         "name；镜像不作改动。",
         {"/system/app/X", "/system/priv-app/Y"}},
        {"payload.zip",
         {{"payload.bin", "CrAU"}, {"payload_properties.txt", "FILE_HASH=x\n"}},
         "ROM包payload.zip是A/B格式的ROM包（payload.bin, payload_properties.txt），分区以"
         "payload.bin的形式打包：这种ROM包的签名由设备的recovery校验，Tolvin不能在其中预装或清理"
         "应用，不会生成新包。",
         {}},
        {"super.zip",
         {{"super.img", super}},
         "打开super分区的文件系统失败：文件系统出错（the image ends before its geometry）。",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom);
        auto entries = c.entries;
        for (auto& [name, content] : UpdaterEntries()) entries.emplace(name, content);
        const std::string rom = MakeRom(dir.Path() + "roms/" + c.rom, entries);

        RecordingSink scan;
        ScanRom(workspace, rom, scan);
        EXPECT_EQ(Sorted(scan.Texts(Heard::ScanItem)), c.apps);

        ExpectRomFailsWith(rom, c.line);
    }
}

// An EROFS system partition as a plain image, as a sparse image and as a transfer list: each
// rebuilt with an application added and one removed, proven by the emulated install, and read
// back from the new package with every other file as it was.
TEST_F(BlockRom, ErofsSystemImagesAreChangedInEveryFormAPackageCarriesThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "labels and owners can only be set by root";
    const std::string source = dir.Path() + "erofs.img";
    MakeErofsImage(dir.Path() + "etree", SystemTree(), source, {"-zlz4hc"});
    const block::ImageTree before = block::ReadErofsTree(source, dir.Path() + "before");
    ASSERT_TRUE(before.Ok()) << before.Result.Message;
    ASSERT_EQ(RunTool("img2simg", {source, dir.Path() + "sparse.img"}), 0);
    MakeBlockPackage(source, dir.Path() + "ota", 4, true);

    std::map<std::string, std::string> plain = ImageUpdaterEntries();
    plain["system.img"] = ReadFile(source);
    std::map<std::string, std::string> sparse = ImageUpdaterEntries();
    sparse["system.img"] = ReadFile(dir.Path() + "sparse.img");
    std::map<std::string, std::string> ota = UpdaterEntries();
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path() + "ota")) {
        ota[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    struct Case {
        std::string rom;
        std::map<std::string, std::string> entries;
    };
    const Case cases[] = {{"plain.zip", plain}, {"sparse.zip", sparse}, {"ota.zip", ota}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom);
        RecordingSink job;
        inputs.PackagePaths = {Package("Maps.apk", "maps")};
        inputs.RomPaths = {MakeRom(dir.Path() + "roms/" + c.rom, c.entries)};
        inputs.RemovalEntries = {"/system/app/Calc"};
        inputs.SystemPartitionBytes = 64 << 20;
        const JobOutcome outcome = PreinstallJob(workspace, inputs, job, {}, nullptr, 0);
        const Lines lines = job.Texts(Heard::Line);
        ASSERT_EQ(outcome.RomsSucceeded, 1) << ::testing::PrintToString(lines);
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "用fsck.erofs检查新的EROFS镜像，并逐个核对文件的内容和属性完成。"),
                  lines.end())
            << ::testing::PrintToString(lines);
        std::size_t proven = 0;
        for (const auto& event : job.Events()) proven += event.Kind == JobEventKind::InstallProven;
        EXPECT_EQ(proven, 1u) << ::testing::PrintToString(lines);

        const std::string image = dir.Path() + "out.img";
        if (c.rom == "ota.zip") {
            InstallSystemFromRom(Output(c.rom), image);
        } else {
            WriteFile(dir.Path() + "out.raw", ZipEntryContent(Output(c.rom), "system.img"));
            if (c.rom == "sparse.zip") {
                ASSERT_EQ(RunTool("simg2img", {dir.Path() + "out.raw", image}), 0);
            } else {
                std::filesystem::rename(dir.Path() + "out.raw", image);
            }
        }
        const block::ImageTree after = block::ReadErofsTree(image, dir.Path() + "after");
        ASSERT_TRUE(after.Ok()) << after.Result.Message;
        EXPECT_EQ(after.Nodes.count("/system/app/Calc"), 0u);
        EXPECT_EQ(after.Nodes.at("/system/app/Maps/Maps.apk").Size, 4u);
        for (const auto& [path, node] : before.Nodes) {
            if (path.rfind("/system/app", 0) == 0) continue;
            EXPECT_EQ(after.Nodes.at(path), node) << path;
        }
        std::filesystem::remove(image);
        ExpectNothingLeft();
    }
}

// A super image (plain, and sparse as fastboot packages carry it) made by the tests' own writer
// with system (ext4) and vendor: the system partition is changed, the super image written
// again with its groups and metadata, proven by the emulated install, and read back by the
// tests' own reader, with vendor's bytes as they were.
// A super image with system, product (applications of its own) and vendor: the scan offers the
// applications of system and product, the job adds to system and removes from both, and the
// new super image holds vendor's bytes as they were.
TEST_F(BlockRom, ASuperImagesPartitionsAreChangedAndTheSuperImageWrittenAgain) {
    constexpr std::uint64_t kMiB = 1 << 20;
    MakeExt4Image(dir.Path() + "tree", kSystem, dir.Path() + "system.img", 24);
    MakeExt4Image(dir.Path() + "product-tree",
                  {{"app/Notes/Notes.apk", std::string(20000, 'n')},
                   {"priv-app/Store/Store.apk", std::string(20000, 's')},
                   {"etc/build.prop", "ro.product.name=x\n"}},
                  dir.Path() + "product.img", 8);
    const std::string vendor = RandomBytes(3 * kMiB, 5);
    WriteFile(dir.Path() + "vendor.img", vendor);
    WriteSuperWithScript({"--out", dir.Path() + "super.img", "--size", std::to_string(64 * kMiB),
                          "--group", "main:" + std::to_string(40 * kMiB), "--partition",
                          "system:main:1:" + dir.Path() + "system.img", "--partition",
                          "product:main:1:" + dir.Path() + "product.img", "--partition",
                          "vendor:main:0:" + dir.Path() + "vendor.img"});
    ASSERT_EQ(RunTool("img2simg", {dir.Path() + "super.img", dir.Path() + "sparse.img"}), 0);
    // As a factory image carries it: the partitions' blocks raw, the free end don't-care.
    constexpr std::uint32_t kUsedBlocks = 38 * kMiB / 4096;
    WriteFile(dir.Path() + "dontcare.img",
              SparseImageBytes(64 * kMiB / 4096,
                               {{0xCAC1, kUsedBlocks,
                                 ReadFile(dir.Path() + "super.img").substr(0, 38 * kMiB)},
                                {0xCAC3, 64 * kMiB / 4096 - kUsedBlocks, ""}}));
    auto entries = UpdaterEntries();
    entries["META-INF/com/google/android/updater-script"] =
        "package_extract_file(\"super.img\", \"/dev/block/by-name/super\");\n";
    Lines offered = kSystemApps;
    offered.insert(offered.end(), {"/product/app/Notes", "/product/priv-app/Store"});

    for (const std::string form : {"plain", "sparse", "dontcare"}) {
        SCOPED_TRACE(form);
        entries["super.img"] = ReadFile(dir.Path() + (form == "plain" ? "super" : form) + ".img");
        const std::string rom = MakeRom(dir.Path() + "roms/" + form + ".zip", entries);
        RecordingSink scan;
        ScanRom(workspace, rom, scan);
        EXPECT_EQ(Sorted(scan.Texts(Heard::ScanItem)), Sorted(offered));

        RecordingSink job;
        inputs.PackagePaths = {Package("Maps.apk", std::string(2 * kMiB, 'm'))};
        inputs.RomPaths = {rom};
        inputs.RemovalEntries = {"/system/app/Calc", "/product/app/Notes",
                                 "/system_ext/app/Absent"};
        const JobOutcome outcome = PreinstallJob(workspace, inputs, job, {}, nullptr, 0);
        const Lines lines = job.Texts(Heard::Line);
        ASSERT_EQ(outcome.RomsSucceeded, 1) << ::testing::PrintToString(lines);
        for (const char* line :
             {"把system, product分区写回super镜像，按原镜像的分组上限、对齐和元数据写出并读回核对完成。",
              "从镜像中清除/product/app/Notes成功。",
              "镜像中没有/system_ext/app/Absent，无需清除。"}) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
                << line << "\n" << ::testing::PrintToString(lines);
        }
        // The proof reads both partitions out of the new super image and finds them as planned.
        std::size_t proven = 0;
        for (const auto& event : job.Events()) proven += event.Kind == JobEventKind::InstallProven;
        EXPECT_EQ(proven, 1u) << ::testing::PrintToString(lines);

        std::string super = dir.Path() + "out-super.img";
        WriteFile(super, ZipEntryContent(Output(form + ".zip"), "super.img"));
        if (form != "plain") {
            // Don't-care again only where no partition lies now.
            std::uint32_t dontCare = 0;
            for (const auto& [type, blocks] : SparseChunks(ReadFile(super))) {
                if (type == 0xCAC3) dontCare += blocks;
            }
            if (form == "dontcare") {
                EXPECT_GT(dontCare, 0u);
            } else {
                EXPECT_EQ(dontCare, 0u);
            }
            ASSERT_EQ(RunTool("simg2img", {super, super + ".raw"}), 0);
            super += ".raw";
        }
        const std::string facts = DescribeSuperWithScript(super);
        ASSERT_FALSE(facts.empty());
        EXPECT_NE(facts.find("group main"), std::string::npos) << facts;
        EXPECT_EQ(ExtractWithScript(super, "vendor", dir.Path() + "vendor.out"), vendor);
        WriteFile(dir.Path() + "system.out", ExtractWithScript(super, "system", dir.Path() + "s"));
        EXPECT_EQ(CheckImage(dir.Path() + "system.out"), 0);
        EXPECT_EQ(Debugfs(dir.Path() + "system.out", "cat /system/app/Maps/Maps.apk").size(),
                  2 * kMiB);
        EXPECT_FALSE(StatInImage(dir.Path() + "system.out", "/system/app/Calc").Found);
        const std::string product = dir.Path() + "product.out";
        WriteFile(product, ExtractWithScript(super, "product", dir.Path() + "p"));
        EXPECT_EQ(CheckImage(product), 0);
        EXPECT_FALSE(StatInImage(product, "/app/Notes").Found);
        EXPECT_EQ(Debugfs(product, "cat /priv-app/Store/Store.apk"), std::string(20000, 's'));
        ExpectNothingLeft();
    }
}

// A package of transfer lists for system and product, both logical partitions of one group:
// the scan offers the applications of both; the job adds to system and removes from product,
// writes each back with its own list, resizes both in the op list within the group, and makes
// each partition's range check true for its new image. The proof installs both.
TEST_F(BlockRom, AProductTransferListIsChangedBesideTheSystems) {
    constexpr std::uint64_t kMiB = 1 << 20;
    TempDir scratch;
    MakeExt4Image(scratch.Path() + "tree", kSystem, scratch.Path() + "system.img", 24);
    MakeExt4Image(scratch.Path() + "ptree",
                  {{"app/Notes/Notes.apk", std::string(20000, 'n')},
                   {"priv-app/Store/Store.apk", std::string(20000, 's')}},
                  scratch.Path() + "product.img", 8);
    MakeBlockPackage(scratch.Path() + "system.img", scratch.Path() + "pkg", 4, true, true,
                     "system");
    MakeBlockPackage(scratch.Path() + "product.img", scratch.Path() + "pkg", 4, true, true,
                     "product");
    std::map<std::string, std::string> entries = UpdaterEntries();
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Path() + "pkg")) {
        entries[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    const std::string productDevice = "/dev/block/by-name/product";
    entries["META-INF/com/google/android/updater-script"] +=
        "block_image_update(\"" + productDevice +
        "\", package_extract_file(\"product.transfer.list\"), \"product.new.dat.br\", "
        "\"product.patch.dat\");\n"
        "if range_sha1(\"" + productDevice +
        "\", \"2,0,1\") == \"0123456789abcdef0123456789abcdef01234567\" then\n"
        "  ui_print(\"Verified product image...\");\nelse\n  abort(\"E1003: product\");\nendif;\n";
    entries["dynamic_partitions_op_list"] =
        "remove_all_groups\nadd_group main " + std::to_string(48 * kMiB) +
        "\nadd system main\nadd product main\nresize system " + std::to_string(24 * kMiB) +
        "\nresize product " + std::to_string(8 * kMiB) + "\n";
    const std::string rom = MakeRom(dir.Path() + "roms/ota.zip", entries);

    RecordingSink scan;
    ASSERT_TRUE(ScanRom(workspace, rom, scan));
    Lines offered = kSystemApps;
    offered.insert(offered.end(), {"/product/app/Notes", "/product/priv-app/Store"});
    EXPECT_EQ(Sorted(scan.Texts(Heard::ScanItem)), Sorted(offered));

    inputs.PackagePaths = {Package("Maps.apk", std::string(2 * kMiB, 'm'))};
    inputs.RomPaths = {rom};
    inputs.RemovalEntries = {"/system/app/Calc", "/product/app/Notes"};
    const JobOutcome outcome = RunJob();
    const Lines lines = sink.Texts(Heard::Line);
    ASSERT_EQ(outcome.RomsSucceeded, 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(outcome.StepsFailed, 0) << ::testing::PrintToString(lines);
    for (const char* line : {"从镜像中清除/product/app/Notes成功。",
                             "把product分区镜像写回传输列表和数据文件完成。",
                             "把system分区镜像写回传输列表和数据文件完成。",
                             "注意：ROM包ota.zip的system, product分区已被修改。除非设备的vbmeta"
                             "关闭了验证（verified boot），修改过的分区通不过启动验证，设备可能"
                             "无法开机。"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
            << line << "\n" << ::testing::PrintToString(lines);
    }
    EXPECT_EQ(Kinds(JobEventKind::InstallProven).size(), 1u) << ::testing::PrintToString(lines);

    const std::string output = Output("ota.zip");
    EXPECT_EQ(Sorted(ZipEntries(output)), Sorted(ZipEntries(rom)));
    // Both partitions sized as their new images, within the group.
    const std::string ops = ZipEntryContent(output, "dynamic_partitions_op_list");
    const auto systemBytes = block::ResizeBytes(ops, "system");
    const auto productBytes = block::ResizeBytes(ops, "product");
    ASSERT_TRUE(systemBytes && productBytes) << ops;
    EXPECT_LE(*systemBytes + *productBytes, 48 * kMiB) << ops;
    // The product's check names the blocks its new list writes, with their hash.
    const std::string script = ZipEntryContent(output, "META-INF/com/google/android/updater-script");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(
        script, found,
        std::regex("range_sha1\\(\"[^\"]*product\", \"([0-9,]+)\"\\) == \"([0-9a-f]{40})\" then")))
        << script;
    WriteFile(dir.Path() + "product.transfer.list",
              ZipEntryContent(output, "product.transfer.list"));
    const block::TransferList list = ReadTransferList(dir.Path() + "product.transfer.list");
    EXPECT_EQ(std::string(found[1]), list.WrittenBlocks().ToString());
    WriteFile(dir.Path() + "product.new.dat.br", ZipEntryContent(output, "product.new.dat.br"));
    const std::string product = dir.Path() + "product.out";
    ASSERT_EQ(UnpackFiles(dir.Path() + "product.transfer.list",
                          dir.Path() + "product.new.dat.br", product)
                  .Status,
              block::ImageStatus::Ok);
    EXPECT_EQ(ShellSha1(product, list.WrittenBlocks()), std::string(found[2]));
    EXPECT_EQ(CheckImage(product), 0);
    EXPECT_FALSE(StatInImage(product, "/app/Notes").Found);
    EXPECT_EQ(Debugfs(product, "cat /priv-app/Store/Store.apk"), std::string(20000, 's'));
    const std::string system = dir.Path() + "system.out";
    InstallSystemFromRom(output, system);
    EXPECT_EQ(Debugfs(system, "cat /system/app/Maps/Maps.apk").size(), 2 * kMiB);
    EXPECT_FALSE(StatInImage(system, "/system/app/Calc").Found);
    ExpectNothingLeft();
}

// Packages made to hurt: a transfer list with data at block 2^52 (whose byte offset wraps to
// 0), one that reaches past the op list's size, a sparse image whose one fill chunk claims
// 16 TiB. Each is refused at the unpack with a line that says why, with nothing written and
// nothing left in the work folder. The job runs where no file may grow past 64 MiB.
TEST_F(BlockRom, PackagesWithBlocksPastThePartitionAreRefusedWithAClearLine) {
    const std::string block(4096, 'A');
    const std::string fill("\x01\x02\x03\x04", 4);
    struct Case {
        std::string rom;
        std::map<std::string, std::string> entries;
    };
    const std::vector<Case> cases = {
        {"far.zip",
         {{"system.transfer.list", "4\n1\n0\n0\nnew 2,4503599627370496,4503599627370497\n"},
          {"system.new.dat", block},
          {"system.patch.dat", ""}}},
        {"resized.zip",
         {{"system.transfer.list", "4\n200\n0\n0\nnew 2,0,1\nzero 2,1,200\n"},
          {"system.new.dat", block},
          {"dynamic_partitions_op_list", "resize system 409600\n"}}},
        {"sparse.zip",
         {{"system.img", SparseImageBytes(0xFFFFFFFF, {{0xCAC2, 0xFFFFFFFF, fill}})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom);
        auto entries = c.entries;
        for (auto& [name, content] : UpdaterEntries()) entries.emplace(name, content);
        const std::string rom = MakeRom(dir.Path() + "roms/" + c.rom, entries);
        inputs.PackagePaths = {Package("Maps.apk", "m")};
        inputs.RomPaths = {rom};
        const std::string told = dir.Path() + "lines.txt";
        const ChildEnd end = RunWithFileSizeLimit(64 << 20, 300, [&] {
            RecordingSink job;
            const JobOutcome outcome = PreinstallJob(workspace, inputs, job, {}, nullptr, 0);
            std::string text;
            for (const auto& line : job.Texts(Heard::Line)) text += line + "\n";
            WriteFile(told, text);
            return outcome.RomsFailed == 1 && outcome.RomsSucceeded == 0 ? 0 : 1;
        });
        ASSERT_TRUE(end.Exited) << "signal " << end.Signal;
        EXPECT_EQ(end.Code, 0);
        const std::string text = ReadFile(told);
        EXPECT_NE(text.find("解开system分区镜像失败：要写入的数据块超出了分区的大小、传输列表声明的"
                            "块数或Tolvin处理的上限（64 GiB），ROM包可能已损坏。\nROM包" +
                            c.rom + "处理失败。\n"),
                  std::string::npos)
            << text;
        EXPECT_FALSE(PathExists(Output(c.rom)));
        ExpectNothingLeft();
    }
}

TEST_F(BlockRom, APlainExt4SystemImageIsChangedInPlace) {
    MakeExt4Image(dir.Path() + "tree", kSystem, dir.Path() + "system.img", 24);
    auto entries = ImageUpdaterEntries();
    entries["system.img"] = ReadFile(dir.Path() + "system.img");
    entries["boot.img"] = "ANDROID!";
    // A product partition of its own as a plain image: only one carried as a transfer list or
    // inside a super image is changed.
    entries["product.img"] = std::string(4096, 'p');
    const std::string rom = MakeRom(dir.Path() + "roms/img.zip", entries);
    inputs.PackagePaths = {Package("Maps.apk", "maps")};
    inputs.RomPaths = {rom};
    inputs.RemovalEntries = {"/system/priv-app/Settings", "/product/app/Store",
                             "/system_ext/app/Notes"};

    const JobOutcome outcome = RunJob();
    const Lines lines = sink.Texts(Heard::Line);
    ASSERT_EQ(outcome.RomsSucceeded, 1) << ::testing::PrintToString(lines);
    for (const char* line :
         {"从镜像中清除/product/app/Store失败：它在product分区，这个ROM包里的product分区Tolvin不改动"
          "（只改动传输列表或super镜像里的product分区）。",
          "镜像中没有/system_ext/app/Notes，无需清除。"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
            << line << "\n" << ::testing::PrintToString(lines);
    }
    EXPECT_EQ(ZipEntryContent(Output("img.zip"), "product.img"), std::string(4096, 'p'));
    const std::string image = dir.Path() + "out.img";
    WriteFile(image, ZipEntryContent(Output("img.zip"), "system.img"));
    EXPECT_EQ(CheckImage(image), 0);
    EXPECT_EQ(Debugfs(image, "cat /system/app/Maps/Maps.apk"), "maps");
    EXPECT_FALSE(StatInImage(image, "/system/priv-app/Settings").Found);
    EXPECT_EQ(ZipEntryContent(Output("img.zip"), "boot.img"), "ANDROID!");
    EXPECT_FALSE(Kinds(JobEventKind::VerifiedBootWarning).empty());
    // Proven: the system image the script writes whole read back, the boot image known by its
    // unchanged entry.
    std::vector<JobEvent> proven;
    for (const auto& event : sink.Events()) {
        if (event.Kind == JobEventKind::InstallProven) proven.push_back(event);
    }
    ASSERT_EQ(proven.size(), 1u) << ::testing::PrintToString(sink.Texts(Heard::Line));
    EXPECT_EQ(proven[0].Added, 1);
    EXPECT_EQ(proven[0].Removed, 1);
    ExpectNothingLeft();
}

// A sparse ext4 system image is expanded, changed, written back sparse and checked by
// expanding it again; Debian's simg2img reads the result, and the proof of install reads it
// as fastboot would flash it.
// The source leaves the partition's last 4 MiB, past the file system, as don't-care: the new
// sparse image does so too, and changes nothing else.
TEST_F(BlockRom, ASparseExt4SystemImageIsChangedAndWrittenBackSparse) {
    MakeExt4Image(dir.Path() + "tree", kSystem, dir.Path() + "system.img", 24);
    auto entries = ImageUpdaterEntries();
    entries["system.img"] = SparseImageBytes(
        7168, {{0xCAC1, 6144, ReadFile(dir.Path() + "system.img")}, {0xCAC3, 1024, ""}});
    const std::string rom = MakeRom(dir.Path() + "roms/sparse.zip", entries);
    inputs.PackagePaths = {Package("Maps.apk", "maps")};
    inputs.RomPaths = {rom};
    inputs.RemovalEntries = {"/system/priv-app/Settings"};

    const JobOutcome outcome = RunJob();
    const Lines lines = sink.Texts(Heard::Line);
    ASSERT_EQ(outcome.RomsSucceeded, 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "把system分区镜像写回Android稀疏格式（sparse）并重新展开核对完成。"),
              1)
        << ::testing::PrintToString(lines);
    const std::string written = dir.Path() + "out.simg";
    WriteFile(written, ZipEntryContent(Output("sparse.zip"), "system.img"));
    EXPECT_EQ(ReadFile(written).substr(0, 4), std::string("\x3a\xff\x26\xed", 4));
    // The last chunk: don't-care, 1024 blocks.
    const auto chunks = SparseChunks(ReadFile(written));
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.back(), (std::pair<std::uint16_t, std::uint32_t>{0xCAC3, 1024}));
    const std::string image = dir.Path() + "out.img";
    ASSERT_EQ(RunTool("simg2img", {written, image}), 0);
    EXPECT_EQ(CheckImage(image), 0);
    EXPECT_EQ(Debugfs(image, "cat /system/app/Maps/Maps.apk"), "maps");
    EXPECT_FALSE(StatInImage(image, "/system/priv-app/Settings").Found);
    EXPECT_EQ(Kinds(JobEventKind::InstallProven).size(), 1u) << ::testing::PrintToString(lines);
    ExpectNothingLeft();
}

// One percentage per ROM that only grows: the image's unpack and write-back fill the first part,
// the archiver's own percentage the rest as it writes the new package.
TEST_F(BlockRom, TheRomsPercentageGrowsThroughTheImageStepsAndTheArchiversWrite) {
    // Slow enough to deflate that 7-Zip tells several percentages on the way.
    std::string big(16 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    MakeExt4Image(dir.Path() + "tree", kSystem, dir.Path() + "system.img", 24);
    auto imageEntries = ImageUpdaterEntries();
    imageEntries["system.img"] = ReadFile(dir.Path() + "system.img");

    struct Case {
        std::string rom;
        std::string apk;
        int imageSteps;  // percentages between 0 and 80 at least: the unpack's and write-back's
        int archiver;    // percentages above 0 at least, where the archiver's alone count
    };
    const Case cases[] = {
        {MakeTransferListRom(dir.Path() + "roms/ota.zip", kSystem), "m", 3, 0},
        {MakeRom(dir.Path() + "roms/img.zip", imageEntries), big, 0, 1},
    };
    for (const auto& c : cases) {
        const std::string romName = FileNamePart(c.rom);
        SCOPED_TRACE(romName);
        RecordingSink job;
        inputs.PackagePaths = {Package("Maps.apk", c.apk)};
        inputs.RomPaths = {c.rom};
        ASSERT_EQ(PreinstallJob(workspace, inputs, job, {}, nullptr, 0).RomsSucceeded, 1);

        std::vector<int> percents;
        bool succeeded = false;
        for (const auto& event : job.Events()) {
            if (event.Kind == JobEventKind::RomSucceeded) succeeded = true;
            if (event.Kind != JobEventKind::RomProgress) continue;
            EXPECT_EQ(event.Subject, romName);
            EXPECT_FALSE(succeeded) << "progress after the ROM's end";
            percents.push_back(event.Percent);
        }
        ASSERT_FALSE(percents.empty());
        EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end(), std::greater_equal<>()) ==
                    percents.end())
            << ::testing::PrintToString(percents);
        EXPECT_GE(percents.front(), 0);
        EXPECT_LE(percents.back(), 100);
        EXPECT_GE(
            std::count_if(percents.begin(), percents.end(), [](int p) { return p > 0 && p < 80; }),
            c.imageSteps);
        EXPECT_GE(std::count_if(percents.begin(), percents.end(), [](int p) { return p > 0; }),
                  c.archiver);
    }
}

constexpr char kSystemDevice[] = "/dev/block/bootdevice/by-name/system";
constexpr char kVendorCheck[] =
    "package_extract_file(\"vendor.img\", \"/dev/block/bootdevice/by-name/vendor\");\n"
    "if range_sha1(\"/dev/block/bootdevice/by-name/vendor\", \"2,0,8\") == "
    "\"89abcdef0123456789abcdef0123456789abcdef\" then ui_print(\"vendor ok\"); endif;\n"
    "assert(range_sha1(\"/dev/block/bootdevice/by-name/vendor\", vendor_ranges()) != \"\");\n";

// The end of an updater-script of a full update built with verification: the system written
// from its transfer list and checked with checkLine, then a vendor partition written and
// checked otherwise.
std::string VerifiedScript(const std::string& checkLine) {
    return std::string(
               "ui_print(\"Patching system image unconditionally...\");\n"
               "block_image_update(\"") +
           kSystemDevice +
           "\", package_extract_file(\"system.transfer.list\"), \"system.new.dat.br\", "
           "\"system.patch.dat\") ||\n  abort(\"E1001: Failed to update system image.\");\n"
           "# range_sha1(\"" +
           kSystemDevice + "\", \"2,0,1\") == \"a comment is left as it is\"\n" + checkLine +
           "  ui_print(\"Verified system image...\");\nelse\n"
           "  abort(\"E1003: system partition has unexpected contents after OTA update\");\n"
           "endif;\n" +
           kVendorCheck;
}

std::string SystemCheck(const std::string& ranges, const std::string& sha1) {
    return std::string("if range_sha1(\"") + kSystemDevice + "\", \"" + ranges + "\") == \"" +
           sha1 + "\" then\n";
}

// A block-based ROM whose list also zeroes the partition's last blocks (as the OTA tools zero
// what lies past the file system), with script as its updater-script. With a hash algorithm,
// the list zeroes every block of the file system without data instead and ends with
// compute_hash_tree over them all, its tree in blocks after them, as Android 9 full updates
// with verity do.
constexpr char kVeritySalt[] = "aabbccddeeff0011";
std::string VerifiedRom(const std::string& zipPath, const std::string& script,
                        const std::string& hashTreeAlgorithm = {}) {
    TempDir scratch;
    MakeExt4Image(scratch.Path() + "tree", kSystem, scratch.Path() + "system.img", 24);
    const std::string pkg = scratch.Path() + "pkg/";
    MakeBlockPackage(scratch.Path() + "system.img", pkg, 4, true);
    const block::TransferList list = ReadTransferList(pkg + "system.transfer.list");
    block::RangeSet newBlocks;
    for (const auto& command : list.Commands) {
        if (command.Kind != block::TransferCommandKind::New) continue;
        for (const auto& range : command.Ranges.Ranges()) newBlocks.Append(range.Begin, range.End);
    }
    const std::uint64_t end = list.EndBlock();
    const block::RangeSet zero = block::RangeSet({{hashTreeAlgorithm.empty() ? end - 16 : 0, end}})
                                     .Subtract(list.Blocks(block::TransferCommandKind::New));
    std::string text = block::FormatTransferList(4, list.Blocks(block::TransferCommandKind::Erase),
                                                 newBlocks, zero);
    if (!hashTreeAlgorithm.empty()) {
        block::HashTreeCommand tree{block::RangeSet({{end, end + 50}}), block::RangeSet({{0, end}}),
                                    hashTreeAlgorithm, kVeritySalt, std::string(64, '0')};
        if (const auto built = block::BuildHashTree(
                scratch.Path() + "system.img", tree.SourceRanges, hashTreeAlgorithm, kVeritySalt)) {
            tree.RootHash = built->RootHash;
        }
        text += tree.ToLine() + "\n";
    }
    WriteFile(pkg + "system.transfer.list", text);
    std::map<std::string, std::string> entries = UpdaterEntries();
    entries["META-INF/com/google/android/updater-script"] = script;
    for (const auto& entry : std::filesystem::directory_iterator(pkg)) {
        entries[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    return MakeRom(zipPath, entries);
}

// The system partition as the phone holds it after recovery ran a package: every block of it
// held garbage before, the list's `new` blocks got their data and its `zero` blocks zeros,
// and blocks the list only erases kept whatever they held.
std::string FlashedSystem(const std::string& zipPath, const std::string& folder,
                          const block::TransferList& list) {
    const std::string unpacked = folder + "unpacked.img";
    InstallSystemFromRom(zipPath, unpacked);
    const std::string device = folder + "device.img";
    WriteFile(device, RandomBytes(list.EndBlock() * block::kBlockSize, 11));
    std::fstream out(device, std::ios::in | std::ios::out | std::ios::binary);
    std::ifstream in(unpacked, std::ios::binary);
    std::string bytes(block::kBlockSize, '\0');
    for (const auto& command : list.Commands) {
        if (command.Kind == block::TransferCommandKind::Erase) continue;
        for (const auto& range : command.Ranges.Ranges()) {
            for (std::uint64_t b = range.Begin; b < range.End; ++b) {
                if (command.Kind == block::TransferCommandKind::New) {
                    in.seekg(static_cast<std::streamoff>(b * block::kBlockSize));
                    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                } else {
                    bytes.assign(block::kBlockSize, '\0');
                }
                out.seekp(static_cast<std::streamoff>(b * block::kBlockSize));
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            }
        }
    }
    if (!in || !out) throw std::runtime_error("cannot flash " + device);
    return device;
}

// The file system a rebuilt list makes on a phone whose free flash holds anything: every block
// it uses is written, as data or as zeros, so e2fsck finds it whole.
TEST_F(BlockRom, TheRebuiltSystemIsWholeOnFlashThatHeldGarbage) {
    // A list that writes only the blocks with data and leaves the rest to erasing.
    const std::string rom =
        VerifiedRom(dir.Path() + "roms/ota.zip",
                    UpdaterEntries()["META-INF/com/google/android/updater-script"]);
    inputs.PackagePaths = {Package("Maps.apk", std::string(70000, 'm'))};
    inputs.RomPaths = {rom};
    inputs.RemovalEntries = {"/system/app/Browser"};
    ASSERT_EQ(RunJob().RomsSucceeded, 1);
    const std::string output = Output("ota.zip");
    WriteFile(dir.Path() + "new.transfer.list", ZipEntryContent(output, "system.transfer.list"));
    const block::TransferList list = ReadTransferList(dir.Path() + "new.transfer.list");
    const std::string device = FlashedSystem(output, dir.Path(), list);
    EXPECT_EQ(CheckImage(device), 0);
    EXPECT_EQ(Debugfs(device, "cat /system/app/Maps/Maps.apk"), std::string(70000, 'm'));
}

// A verified package stays true: its check of the system partition names the blocks the new
// list writes and their hash as the phone will hold them; the rest of the script is as it was,
// the vendor partition's checks included.
TEST_F(BlockRom, ARangeCheckOfTheChangedSystemIsMadeTrueForTheNewImage) {
    const std::string original =
        VerifiedScript(SystemCheck("4,0,10,20,25", "0123456789abcdef0123456789abcdef01234567"));
    const std::string rom = VerifiedRom(dir.Path() + "roms/ota.zip", original);
    inputs.PackagePaths = {Package("Maps.apk", std::string(70000, 'm'))};
    inputs.RomPaths = {rom};
    inputs.RemovalEntries = {"/system/app/Browser"};

    const JobOutcome outcome = RunJob();
    const Lines lines = sink.Texts(Heard::Line);
    ASSERT_EQ(outcome.RomsSucceeded, 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         std::string("ROM包ota.zip的updater-script在刷机后会校验") + kSystemDevice +
                             "的数据块（range_sha1），已把校验的范围和哈希值改为修改后的分区的。"),
              1);

    const std::string output = Output("ota.zip");
    EXPECT_EQ(Sorted(ZipEntries(output)), Sorted(ZipEntries(rom)));
    const std::string script =
        ZipEntryContent(output, "META-INF/com/google/android/updater-script");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(
        script, found,
        std::regex("range_sha1\\(\"[^\"]*system\", \"([0-9,]+)\"\\) == \"([0-9a-f]{40})\" then")))
        << script;
    const std::string ranges = found[1];
    const std::string sha1 = found[2];
    // Every other byte as it was.
    EXPECT_EQ(script, VerifiedScript(SystemCheck(ranges, sha1)));

    WriteFile(dir.Path() + "new.transfer.list", ZipEntryContent(output, "system.transfer.list"));
    const block::TransferList list = ReadTransferList(dir.Path() + "new.transfer.list");
    const block::RangeSet written = list.WrittenBlocks();
    EXPECT_EQ(ranges, written.ToString());
    // The list zeroes blocks and leaves others erased only, so the hash shows it counts the one
    // and not the other.
    EXPECT_FALSE(list.Blocks(block::TransferCommandKind::Zero).Empty());
    EXPECT_FALSE(list.Blocks(block::TransferCommandKind::Erase).Subtract(written).Empty());
    const std::string device = FlashedSystem(output, dir.Path(), list);
    EXPECT_EQ(ShellSha1(device, written), sha1);
    EXPECT_EQ(Debugfs(device, "cat /system/app/Maps/Maps.apk"), std::string(70000, 'm'));
    ExpectNothingLeft();
}

// A check of the changed partition that cannot be worked out for the new image would fail on
// the phone after everything was written: the ROM fails here instead, with a line that says so.
TEST_F(BlockRom, ACheckOfTheChangedSystemThatCannotBeWorkedOutFailsTheRom) {
    const std::string unknowable = std::string(
        "ROM包ota.zip的updater-script在刷机后会校验%1的数据块，但Tolvin无法为修改后"
        "的分区算出这项校验，刷机会在最后失败，因此不生成新包。");
    const auto with = [](std::string line, const std::string& device) {
        return line.replace(line.find("%1"), 2, device);
    };
    struct Case {
        std::string what;
        std::string script;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"ranges from a function",
         VerifiedScript(std::string("if range_sha1(\"") + kSystemDevice +
                        "\", care_map()) == \"0123456789abcdef0123456789abcdef01234567\" then\n"),
         with(unknowable, kSystemDevice)},
        {"hash from a function",
         VerifiedScript(std::string("if range_sha1(\"") + kSystemDevice +
                        "\", \"2,0,10\") == expected_sha1() then\n"),
         with(unknowable, kSystemDevice)},
        {"device from a function",
         VerifiedScript("if range_sha1(system_device(), \"2,0,10\") == "
                        "\"0123456789abcdef0123456789abcdef01234567\" then\n"),
         with(unknowable, "一个分区")},
        {"script too large",
         VerifiedScript(SystemCheck("2,0,10", std::string(40, 'a'))) + "# " +
             std::string(1024 * 1024, 'x') + "\n",
         "无法读取ROM包ota.zip的updater-script（超过1 MiB或无法取出），Tolvin无法确认它在刷机后"
         "对修改过的分区的校验，因此不生成新包。"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string rom =
            MakeTransferListRom(dir.Path() + "roms/" + std::to_string(i) + "/ota.zip", kSystem,
                                {{"META-INF/com/google/android/updater-script", c.script}});
        ExpectRomFailsWith(rom, c.line);
    }
}

// Files added to an image without plat_file_contexts get the default label: said once per ROM,
// for a transfer list and a plain ext4 image alike.
TEST_F(BlockRom, AnImageWithoutFileContextsIsSaidToLabelWhatIsAddedByDefault) {
    auto system = kSystem;
    system.erase("system/etc/selinux/plat_file_contexts");
    MakeExt4Image(dir.Path() + "tree", system, dir.Path() + "system.img", 24);
    auto imageEntries = ImageUpdaterEntries();
    imageEntries["system.img"] = ReadFile(dir.Path() + "system.img");
    const std::vector<std::string> roms = {
        MakeTransferListRom(dir.Path() + "roms/ota.zip", system),
        MakeRom(dir.Path() + "roms/img.zip", imageEntries),
    };
    for (const auto& rom : roms) {
        const std::string name = FileNamePart(rom);
        SCOPED_TRACE(name);
        RecordingSink job;
        inputs.PackagePaths = {Package("Maps.apk", "maps"), Package("libmaps.so", "elf")};
        inputs.RomPaths = {rom};
        ASSERT_EQ(PreinstallJob(workspace, inputs, job, {}, nullptr, 0).RomsSucceeded, 1);
        const Lines lines = job.Texts(Heard::Line);
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "注意：ROM包" + name +
                                 "的system分区镜像中没有plat_file_contexts，新加入的文件和文件夹"
                                 "使用默认的SELinux标签u:object_r:system_file:s0，设备可能需要别"
                                 "的标签。"),
                  1)
            << ::testing::PrintToString(lines);
        EXPECT_EQ(LookOf(JobEventKind::DefaultLabelsUsed), LineLook::Warning);
    }
}

// The list's compute_hash_tree has recovery build the tree over the partition and refuse the
// update when the root differs: it gets the root of the changed image, and the tree is what
// the device's blocks will hold.
TEST_F(BlockRom, AVerityListGetsTheHashTreeOfTheChangedImage) {
    const std::string rom =
        VerifiedRom(dir.Path() + "roms/ota.zip",
                    UpdaterEntries()["META-INF/com/google/android/updater-script"], "sha256");
    WriteFile(dir.Path() + "old.transfer.list", ZipEntryContent(rom, "system.transfer.list"));
    const block::TransferList old = ReadTransferList(dir.Path() + "old.transfer.list");
    ASSERT_TRUE(old.HashTree.has_value());
    inputs.PackagePaths = {Package("Maps.apk", std::string(70000, 'm'))};
    inputs.RomPaths = {rom};

    const JobOutcome outcome = RunJob();
    const Lines lines = sink.Texts(Heard::Line);
    ASSERT_EQ(outcome.RomsSucceeded, 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "重新计算system分区的dm-verity哈希树完成。"),
              1);

    const std::string output = Output("ota.zip");
    WriteFile(dir.Path() + "new.transfer.list", ZipEntryContent(output, "system.transfer.list"));
    const block::TransferList list = ReadTransferList(dir.Path() + "new.transfer.list");
    ASSERT_TRUE(list.HashTree.has_value());
    const block::HashTreeCommand& tree = *list.HashTree;
    EXPECT_EQ(tree.TreeRanges, old.HashTree->TreeRanges);
    EXPECT_EQ(tree.SourceRanges, old.HashTree->SourceRanges);
    EXPECT_EQ(tree.Algorithm, "sha256");
    EXPECT_EQ(tree.Salt, kVeritySalt);
    EXPECT_NE(tree.RootHash, old.HashTree->RootHash);

    const std::string device = FlashedSystem(output, dir.Path(), list);
    const auto rebuilt = block::BuildHashTree(device, tree.SourceRanges, "sha256", kVeritySalt);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->RootHash, tree.RootHash);
    const std::string stored = ReadFile(device).substr(
        tree.TreeRanges.Ranges().front().Begin * block::kBlockSize, rebuilt->Bytes.size());
    EXPECT_TRUE(stored == rebuilt->Bytes);
    EXPECT_EQ(Debugfs(device, "cat /system/app/Maps/Maps.apk"), std::string(70000, 'm'));
    ExpectNothingLeft();
}

TEST_F(BlockRom, AHashTreeOfAnUnknownHashFailsTheRom) {
    const std::string rom =
        VerifiedRom(dir.Path() + "roms/ota.zip",
                    UpdaterEntries()["META-INF/com/google/android/updater-script"], "blake2b-256");
    inputs.PackagePaths = {Package("Maps.apk", "maps")};
    inputs.RomPaths = {rom};
    const JobOutcome outcome = RunJob();
    EXPECT_EQ(outcome.RomsFailed, 1);
    const Lines lines = sink.Texts(Heard::Line);
    const auto told =
        std::find(lines.begin(), lines.end(),
                  "重新计算system分区的dm-verity哈希树失败：传输列表的compute_hash_tree"
                  "使用了Tolvin不支持的哈希算法“blake2b-256”。");
    ASSERT_NE(told, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_EQ(*(told + 1), "ROM包ota.zip处理失败。");
    EXPECT_FALSE(PathExists(Output("ota.zip")));
}

// An application named as a file-based package lists it ("system/app/Browser.apk"), chosen or
// in a removal list, is the image's folder of that name when no such file lies loose in app/.
TEST_F(BlockRom, AnApplicationNamedByItsApkIsRemovedWithItsFolder) {
    const std::string rom = MakeTransferListRom(dir.Path() + "roms/ota.zip", kSystem);
    inputs.RomPaths = {rom};
    inputs.RemovalEntries = {"system/app/Browser.apk", "app/Old.apk"};
    inputs.RemovalList = {"/system/app/Calc.apk"};

    const JobOutcome outcome = RunJob();
    ASSERT_EQ(outcome.RomsSucceeded, 1) << ::testing::PrintToString(sink.Texts(Heard::Line));
    EXPECT_EQ(outcome.StepsFailed, 0);
    const Lines lines = sink.Texts(Heard::Line);
    for (const std::string entry :
         {"system/app/Browser.apk", "app/Old.apk", "/system/app/Calc.apk"}) {
        EXPECT_TRUE(Has(lines, "从镜像中清除" + entry + "成功。"))
            << entry << ::testing::PrintToString(lines);
    }
    EXPECT_TRUE(Kinds(JobEventKind::ImageEntryAbsent).empty());
    const std::string image = dir.Path() + "installed.img";
    InstallSystemFromRom(Output("ota.zip"), image);
    EXPECT_EQ(CheckImage(image), 0);
    for (const char* gone : {"/system/app/Browser", "/system/app/Calc", "/system/app/Old.apk",
                             "/system/app/Old.odex"}) {
        EXPECT_FALSE(StatInImage(image, gone).Found) << gone;
    }
    EXPECT_EQ(StatInImage(image, "/system/priv-app/Settings/Settings.apk").Type, "regular");
    ExpectNothingLeft();
}

// A plain system.img tells no partition size: it grows only into the one the user gives.
TEST_F(BlockRom, APlainSystemImageGrowsOnlyIntoThePartitionSizeGiven) {
    MakeExt4Image(dir.Path() + "tree", kSystem, dir.Path() + "system.img", 24);
    auto entries = ImageUpdaterEntries();
    entries["system.img"] = ReadFile(dir.Path() + "system.img");
    const std::string rom = MakeRom(dir.Path() + "roms/img.zip", entries);
    inputs.PackagePaths = {Package("Maps.apk", std::string(30 << 20, 'm'))};
    inputs.RomPaths = {rom};
    for (const std::uint64_t given : {std::uint64_t{0}, std::uint64_t{64} << 20}) {
        SCOPED_TRACE(given);
        RecordingSink job;
        inputs.SystemPartitionBytes = given;
        const JobOutcome outcome = PreinstallJob(workspace, inputs, job, {}, nullptr, 0);
        const Lines lines = job.Texts(Heard::Line);
        if (given == 0) {
            EXPECT_EQ(outcome.RomsFailed, 1);
            const auto refused = std::find_if(lines.begin(), lines.end(), [](const auto& line) {
                return line.rfind("把Maps.apk加入镜像失败：镜像中剩余空间不足（需要约30.", 0) == 0;
            });
            ASSERT_NE(refused, lines.end()) << ::testing::PrintToString(lines);
            EXPECT_EQ(refused->find("分区只允许"), std::string::npos) << *refused;
            EXPECT_FALSE(PathExists(Output("img.zip")));
            continue;
        }
        ASSERT_EQ(outcome.RomsSucceeded, 1) << ::testing::PrintToString(lines);
        const auto grown = std::find_if(lines.begin(), lines.end(), [](const auto& line) {
            return line.rfind("镜像system.img的空间不够，文件系统从24.0 MiB扩大到了", 0) == 0;
        });
        ASSERT_NE(grown, lines.end()) << ::testing::PrintToString(lines);
        const std::string image = dir.Path() + "out.img";
        WriteFile(image, ZipEntryContent(Output("img.zip"), "system.img"));
        EXPECT_EQ(CheckImage(image), 0);
        EXPECT_GT(std::filesystem::file_size(image), std::uint64_t{24} << 20);
        EXPECT_LE(std::filesystem::file_size(image), given);
        EXPECT_EQ(StatInImage(image, "/system/app/Maps/Maps.apk").Type, "regular");
    }
    ExpectNothingLeft();
}

TEST_F(BlockRom, FileBasedPackagesAreLeftToTheArchiveEngine) {
    // A boot image beside a system/ folder does not make a package block-based.
    const std::string rom = MakeRom(dir.Path() + "roms/files.zip",
                                    {{"system/app/A.apk", "a"}, {"boot.img", "ANDROID!"}});
    const RomOpening opening = OpenRom(workspace, rom, nullptr);
    ASSERT_EQ(opening.Check, RomCheck::Supported);
    EXPECT_FALSE(opening.Rom->BlockBased());
    EXPECT_EQ(opening.Rom->Detection().Layout, block::RomLayout::FileBased);
}

TEST(ImageRemovalFor, NamesTheApplicationInsideItsPartitionsImage) {
    using block::ImageRemoval;
    const std::vector<std::pair<std::string, std::optional<ImageRemoval>>> cases = {
        {"/system/app/Browser", ImageRemoval{"system", "app/Browser"}},
        {"/system/priv-app/Settings", ImageRemoval{"system", "priv-app/Settings"}},
        {"system/app/Browser", ImageRemoval{"system", "app/Browser"}},
        {"system/app/Browser/Browser.apk", ImageRemoval{"system", "app/Browser"}},
        // As a file-based package names it: the image's removal finds the folder if need be.
        {"system/app/Browser.apk", ImageRemoval{"system", "app/Browser.apk"}},
        {"/system/app/Browser.apk", ImageRemoval{"system", "app/Browser.apk"}},
        {"app/Browser.apk", ImageRemoval{"system", "app/Browser.apk"}},
        {"system\\app\\Old.apk", ImageRemoval{"system", "app/Old.apk"}},
        {"/app/Browser", ImageRemoval{"system", "app/Browser"}},
        {"/system/app/Old.apk", ImageRemoval{"system", "app/Old.apk"}},
        // Partitions of their own, as the scan offers them and as /system links to them.
        {"/product/app/Maps", ImageRemoval{"product", "app/Maps"}},
        {"/product/priv-app/Store/Store.apk", ImageRemoval{"product", "priv-app/Store"}},
        {"/system/product/app/Maps", ImageRemoval{"product", "app/Maps"}},
        {"/system_ext/priv-app/Launcher", ImageRemoval{"system_ext", "priv-app/Launcher"}},
        {"/system/system_ext/app/Notes", ImageRemoval{"system_ext", "app/Notes"}},
        {"/product/overlay/Theme.apk", std::nullopt},
        {"/vendor/app/Camera", std::nullopt},
        {"/system/framework/framework.jar", std::nullopt},
        {"/system/app", std::nullopt},
        {"/system/app/", std::nullopt},
        {"/system/app/..", std::nullopt},
        {"/product/app/..", std::nullopt},
        {"/system/app/Browser/lib/arm64/libx.so", std::nullopt},
        {"/system/app/Browser/x.so", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [entry, removal] : cases) {
        const auto found = block::ImageRemovalFor(entry);
        EXPECT_EQ(found.has_value(), removal.has_value()) << entry;
        if (found && removal) {
            EXPECT_EQ(found->Partition, removal->Partition) << entry;
            EXPECT_EQ(found->Path, removal->Path) << entry;
        }
    }
}

TEST(WritePackageArguments, NamesFollowTheEndOfSwitches) {
    // A file named like a switch or a wildcard must reach the archiver as a name.
    const auto args =
        block::WritePackageArguments("/r/rom.zip", "/o/.part-rom.zip", {"-x.br", "*"}, true);
    const auto end = std::find(args.begin(), args.end(), "--");
    ASSERT_NE(end, args.end());
    EXPECT_EQ(Lines(end + 1, args.end()), (Lines{"-x.br", "*"}));
    EXPECT_TRUE(Has(args, "-spd"));
    EXPECT_TRUE(Has(args, "-u-"));
    const auto extract = ExtractArguments("/r/rom.zip", "/w/in/", {"-y"});
    EXPECT_EQ(Lines(extract.end() - 3, extract.end()), (Lines{"--", "/r/rom.zip", "-y"}));
    EXPECT_TRUE(Has(extract, "-spd"));
}

}  // namespace
}  // namespace tolvin
