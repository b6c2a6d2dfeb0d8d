// The command-line program, run as users run it, on packages made by hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/cli_options.h"
#include "engine/job/rom_scan.h"
#include "engine/os/file_ops.h"
#include "engine/os/process_runner.h"
#include "engine/rom/job_events.h"
#include "tests/support/block_fixture.h"
#include "tests/support/lines.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin {
namespace {

using namespace testing;
using Lines = std::vector<std::string>;

// What one run of the program left. The tests expect status 0 for success, 1 when the work or a
// part of it failed, and 2 for a usage error found before anything ran.
struct CliRun {
    int Status;
    std::string Out;
    std::string Err;
};

// Gives each test a folder of its own, which is also the program's current folder. Relative names
// such as "a.apk", "ws" and "Logs" therefore resolve there, and the tests find the results below
// dir.Path().
class Cli : public ::testing::Test {
protected:
    TempDir dir;

    // Sets the variable in the test's own process, for the programs it starts to inherit. Tests
    // that need another archiver write config/Halvo/tolvin.conf below this folder before they call
    // the program.
    void SetUp() override {
        // A settings file of the test's own: no update server, nothing counted.
        setenv("XDG_CONFIG_HOME", (dir.Path() + "config").c_str(), 1);
    }

    // Runs the program in the test's folder and returns its status with both outputs. The shell
    // gets the program as $0 and the arguments as "$@", so it does not interpret quotes, $ or * in
    // them. With exec the program takes the shell's place, and the exit status is its own.
    CliRun Run(const std::vector<std::string>& args) {
        // stderr of the child is discarded by the runner; send it to a file through sh.
        RunRequest shell{
            "/bin/sh",
            {"-c", "exec \"$0\" \"$@\" 2>\"" + dir.Path() + "err.txt\"", TOLVIN_CLI_PATH},
            dir.Path()};
        // The arguments go behind the program's path, which is where the shell starts to count $1.
        shell.Arguments.insert(shell.Arguments.end(), args.begin(), args.end());
        std::string out;
        shell.OnStdout = [&out](std::string_view bytes) { out.append(bytes); };
        const auto result = RunAndWait(shell);
        // The redirection truncates err.txt at each run, so Err holds the text of this run alone.
        return {result.ExitCode, out, ReadFile(dir.Path() + "err.txt")};
    }
    // Takes just lines that end in a line break: "a\nb" gives "a" alone. A test that counts lines
    // therefore also notices when the last one is not ended. Empty lines are kept.
    static Lines SplitLines(const std::string& text) {
        Lines lines;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
};

// The engine's scan, heard through a sink, sets the expectation for the program's stdout. The two
// use separate workspaces. Of the five entries three are applications; the .odex and the library
// are not listed on their own.
TEST_F(Cli, ScanPrintsExactlyTheEntriesTheScanReports) {
    const auto rom =
        MakeRom(dir.Path() + "my roms/update.zip", {{"system/app/A.apk", "a"},
                                                    {"system/app/A.odex", "o"},
                                                    {"system/app/Browser/Browser.apk", "b"},
                                                    {"system/app/浏览器.apk", "c"},
                                                    {"system/lib/libx.so", "l"}});
    RecordingSink sink;
    ScanRom(RealWorkspace(dir.Path() + "engine/"), rom, sink);
    const auto run = Run({"scan", rom, "--workspace", dir.Path() + "ws"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(SplitLines(run.Out), sink.Texts(Heard::ScanItem));
    EXPECT_EQ(sink.Texts(Heard::ScanItem).size(), 3u);
}

TEST_F(Cli, RunProvesEachNewPackageAndWritesItsReportsBesideIt) {
    // The byte \x7f stands in a string of its own because a hex escape takes every hex digit that
    // follows, and the E of ELF is one.
    MakeRom(dir.Path() + "update.zip",
            {{"system/app/Browser.apk", "b"},
             {"system/app/Keep.apk", "k"},
             {"META-INF/com/google/android/update-binary", std::string("\x7f") + "ELF updater"},
             {"META-INF/com/google/android/updater-script",
              "package_extract_dir(\"system\", \"/system\");\n"
              "set_metadata_recursive(\"/system\", \"uid\", 0, \"gid\", 0, \"dmode\", 0755, "
              "\"fmode\", 0644);\n"}});
    WriteFile(dir.Path() + "a.apk", "app");
    const auto run = Run({"run", "--apk", "a.apk", "--rom", "update.zip", "--remove",
                          "system/app/Browser.apk", "--workspace", "ws", "--report-json"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    const auto lines = SplitLines(run.Out);
    // The line has to start with this text; what follows is left open. Its counts come from the
    // input: a.apk added, Browser.apk removed, Keep.apk unchanged.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("安装校验：update.zip在模拟的recovery中安装结果符合预期（添加1个，清除1个，未改动1个）") == 0;
    })) << run.Out;
    // Both reports take the new package's full name and add their ending, and they lie next to it
    // in NewRom.
    EXPECT_NE(ReadFile(dir.Path() + "ws/NewRom/update.zip.report.txt").find("installs as expected"),
              std::string::npos);
    EXPECT_NE(ReadFile(dir.Path() + "ws/NewRom/update.zip.report.json")
                  .find("\"verdict\": \"installs-as-expected\""),
              std::string::npos);
}

TEST_F(Cli, RunBuildsTheNewPackageAndLeavesTheSourceAlone) {
    const auto rom = MakeRom(dir.Path() + "update.zip",
                             {{"system/app/Browser.apk", "b"},
                              {"system/app/Browser.odex", "bo"},
                              {"system/app/Keep.apk", "k"},
                              {"META-INF/com/google/android/update-binary", "#!/sbin/sh"}});
    // Read before the run, so the comparison at the end shows whether the source package was
    // changed.
    const std::string before = ReadFile(rom);
    WriteFile(dir.Path() + "a.apk", "app");
    WriteFile(dir.Path() + "b.so", "lib");
    // Every line of the job; the proof's own line is the next test's.
    const auto run = Run({"run", "--apk", "a.apk", "--apk", "b.so", "--rom", "update.zip",
                          "--remove", "system/app/Browser.apk", "--workspace", "ws",
                          "--no-verify-install"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    // The whole output in order, so a line added, lost or moved fails here. The contents of a.apk
    // are no archive, hence the line about its manifest, which does not fail the run. One removal
    // was asked for, but the check counts 2 items, because Browser.odex goes with Browser.apk.
    EXPECT_EQ(
        SplitLines(run.Out),
        (Lines{"创建临时文件夹完成。", "创建新ROM保存文件夹完成。", "复制文件a.apk完成。",
               "复制文件b.so完成。", "预处理APK包完成。",
               "无法读取a.apk的AndroidManifest.xml（包中没有这个文件或无法取出），仍按所选装入，"
               "但不知道它的包名和它要求的权限。",
               "清理update.zip 中的预装软件。", "清除system/app/Browser.apk 成功。",
               "ROM包update.zip处理成功。",
               // The command line checks each new package unless told not to.
               "检查新ROM包update.zip：有update-binary，添加的2个文件都在且大小相符，清除的2项"
               "都已不在包中，压缩方式都是Store或Deflate，条目和包都小于4GB。",
               "处理已完成，新ROM包保存在NewRom文件夹中。",
               "ROM包处理成功1个，失败0个；失败的步骤0个。新ROM包的文件夹：" + dir.Path() +
                   "ws/NewRom/"}));
    const auto entries = ZipEntries(dir.Path() + "ws/NewRom/update.zip");
    auto has = [&](const std::string& e) {
        return std::find(entries.begin(), entries.end(), e) != entries.end();
    };
    // The kind of file decides the folder: the .apk lands in system/app and the .so in system/lib.
    EXPECT_TRUE(has("system/app/a.apk"));
    EXPECT_TRUE(has("system/lib/b.so"));
    EXPECT_TRUE(has("system/app/Keep.apk"));
    EXPECT_FALSE(has("system/app/Browser.apk"));
    EXPECT_FALSE(has("system/app/Browser.odex"));
    EXPECT_EQ(ReadFile(rom), before);
    // The run log is written as the window writes it, below the current folder.
    EXPECT_TRUE(IsFolder(dir.Path() + "Logs"));
}

// A person at a terminal sees the job's progress on stderr, redrawn in place and wiped at the
// end; a script that reads stderr from a pipe or a file gets nothing extra.
TEST_F(Cli, ProgressGoesToATerminalOnly) {
    MakeRom(dir.Path() + "first.zip", {{"system/app/A.apk", "a"}});
    MakeRom(dir.Path() + "second.zip", {{"system/app/B.apk", "b"}});
    WriteFile(dir.Path() + "a.apk", "app");
    const std::vector<std::string> args = {
        "run", "--apk", "a.apk", "--rom", "first.zip", "--rom", "second.zip", "--workspace", "ws"};
    // This run serves twice: its empty stderr is the case without a terminal, and its stdout is
    // what the second run is held to.
    const auto toFile = Run(args);
    ASSERT_EQ(toFile.Status, 0) << toFile.Err;
    EXPECT_EQ(toFile.Err, "");

    // The same run with stderr on a terminal of the test's own.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The other end of the pair can be opened by its name once grantpt and unlockpt have
    // succeeded, so each step is required before the next.
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // Copied into a string at once, since ptsname returns a buffer that a later call may write
    // over.
    const std::string terminal = ::ptsname(master);
    std::string shown;
    std::atomic<bool> done{false};
    // Reads the terminal while the program runs, as a full terminal buffer would block its writes
    // to stderr. The wait of 100 ms lets the loop look at done even when nothing arrives.
    std::thread reader([&] {
        char buffer[4096];
        while (true) {
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                const ssize_t got = ::read(master, buffer, sizeof buffer);
                if (got > 0) {
                    shown.append(buffer, static_cast<std::size_t>(got));
                    // Goes back to poll without looking at done, so output that is already waiting
                    // is read to its end before the thread finishes.
                    continue;
                }
            }
            if (done) break;
        }
    });
    // As in Run, but with stderr sent to the terminal. Stdout is still collected through the
    // runner, so this shows that the choice is made for stderr.
    RunRequest shell{"/bin/sh",
                     {"-c", "exec \"$0\" \"$@\" 2>\"" + terminal + "\"", TOLVIN_CLI_PATH},
                     dir.Path()};
    shell.Arguments.insert(shell.Arguments.end(), args.begin(), args.end());
    std::string out;
    shell.OnStdout = [&out](std::string_view bytes) { out.append(bytes); };
    const auto result = RunAndWait(shell);
    // Leaves the reader time to take the last output before it is told to finish. The test may
    // look at shown after join, since nothing else guards the string.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done = true;
    reader.join();
    ::close(master);

    EXPECT_EQ(result.ExitCode, 0);
    // stdout is what it always is.
    EXPECT_EQ(out, toFile.Out);
    // The whole batch in bytes, then each running ROM.
    EXPECT_EQ(shown.find("\r\033[K[  0%] 0 B of "), 0u) << shown;
    // The whole batch comes first on the line, then the ROM at work with its place in the batch,
    // so each of the two names has to show up at some point.
    EXPECT_NE(shown.find(" B  ROM 1/2 first.zip"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ROM 2/2 second.zip"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" elapsed"), std::string::npos) << shown;
    EXPECT_LT(shown.find("ROM 1/2"), shown.find("ROM 2/2"));
    // Nothing but the progress line, and it is gone at the end.
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    // Without this check, size() - 4 would wrap for shorter text and substr would throw.
    ASSERT_GE(shown.size(), 4u);
    // A carriage return and the sequence that clears to the end of the line, with nothing after
    // them: the last thing written wipes the progress.
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");
}

// ROMs worked on side by side: stdout and the run log give each ROM's lines in one piece, in
// the order the ROMs were named, however their work interleaved.
TEST_F(Cli, SideBySideEachRomsLinesComeTogetherInTheBatchsOrder) {
    // The middle ROM is broken on purpose. Its failure has to keep its place between the other
    // two, and it makes the whole run end with 1.
    MakeRom(dir.Path() + "one.zip", {{"system/app/Old.apk", "o"}});
    WriteFile(dir.Path() + "two.zip", "not an archive");
    MakeRom(dir.Path() + "three.zip", {{"system/app/Old.apk", "o"}});
    WriteFile(dir.Path() + "a.apk", "app");
    const auto run = Run({"run", "--apk", "a.apk", "--rom", "one.zip", "--rom", "two.zip",
                          "--rom", "three.zip", "--remove", "system/app/Old.apk", "--jobs", "3",
                          "--workspace", "ws"});
    EXPECT_EQ(run.Status, 1) << run.Err;
    const Lines lines = SplitLines(run.Out);
    // The ROM each line names, in the order printed; a ROM's lines never meet another's.
    std::vector<std::string> romsInOrder;
    // Notes a ROM when it differs from the one noted last. Lines of one, one, two give "one, two",
    // but one, two, one would give three entries and fail. Lines that name no ROM are passed over.
    for (const auto& line : lines) {
        for (const char* rom : {"one.zip", "two.zip", "three.zip"}) {
            if (line.find(rom) == std::string::npos) continue;
            if (romsInOrder.empty() || romsInOrder.back() != rom) romsInOrder.push_back(rom);
        }
    }
    EXPECT_EQ(romsInOrder, (std::vector<std::string>{"one.zip", "two.zip", "three.zip"}))
        << run.Out;
    EXPECT_TRUE(Has(lines, "同时处理3个ROM包；每个ROM包的步骤在轮到它时一起显示。"));
    EXPECT_TRUE(Has(lines, "ROM包处理成功2个，失败1个；失败的步骤0个。新ROM包的文件夹：" +
                               dir.Path() + "ws/NewRom/"));
    // The run log holds the same lines in the same order, each after its time.
    Lines logged;
    // Cuts each log line after the first "] ", which ends the time, and drops the carriage return.
    // What remains can be compared with stdout line by line.
    for (const auto& file : std::filesystem::directory_iterator(dir.Path() + "Logs")) {
        for (auto line : SplitLines(ReadFile(file.path().string()))) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto stamp = line.find("] ");
            if (stamp != std::string::npos) logged.push_back(line.substr(stamp + 2));
        }
    }
    EXPECT_EQ(logged, lines);
}

// One bad ROM among good ones gives status 1, yet the good one is still built; the batch does not
// end at the first failure.
TEST_F(Cli, ExitStatusSaysWhetherEveryRomSucceeded) {
    MakeRom(dir.Path() + "good.zip", {});
    WriteFile(dir.Path() + "bad.zip", "not an archive");
    WriteFile(dir.Path() + "a.apk", "app");
    const auto run = Run(
        {"run", "--apk", "a.apk", "--rom", "good.zip", "--rom", "bad.zip", "--workspace", "ws"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Out.find("ROM包bad.zip不是一个被支持的ROM格式或者文件已损坏。"),
              std::string::npos);
    EXPECT_TRUE(PathExists(dir.Path() + "ws/NewRom/good.zip"));
}

TEST_F(Cli, BlockBasedPackagesAreScannedAndRebuiltLikeOthers) {
    // A package whose system partition is a block image with a transfer list, not loose entries.
    // Its applications are then named by their folder in the image, with a leading slash.
    const auto rom = MakeTransferListRom(dir.Path() + "ota.zip",
                                         {{"system/app/Browser/Browser.apk", "b"},
                                          {"system/priv-app/Phone/Phone.apk", "p"},
                                          {"system/build.prop", "ro.build.version.sdk=29\n"}});
    const std::string before = ReadFile(rom);
    const auto scan = Run({"scan", "ota.zip", "--workspace", "ws"});
    EXPECT_EQ(scan.Status, 0) << scan.Err;
    const Lines scanned = SplitLines(scan.Out);
    ASSERT_EQ(scanned.size(), 3u);  // what the package is, then its applications
    EXPECT_EQ(scanned[0].rfind("ROM包ota.zip是块格式的ROM包", 0), 0u) << scanned[0];
    EXPECT_EQ(Lines(scanned.begin() + 1, scanned.end()),
              (Lines{"/system/app/Browser", "/system/priv-app/Phone"}));

    // An application the scan offered is removed by the name it printed.
    WriteFile(dir.Path() + "Maps.apk", "maps");
    const auto run = Run({"run", "--priv-apk", "Maps.apk", "--rom", "ota.zip", "--remove",
                          "/system/app/Browser", "--workspace", "ws"});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("从镜像中清除/system/app/Browser成功。"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("把/system/priv-app/Maps/Maps.apk加入镜像完成。"), std::string::npos);
    EXPECT_NE(run.Out.find("注意：Maps.apk装入了priv-app，但没有为它写入privapp-permissions文件。"),
              std::string::npos);
    EXPECT_NE(run.Out.find("注意：ROM包ota.zip的system分区已被修改。"), std::string::npos);
    // Both warnings again after the summary, counted, so the last screen still shows them.
    const Lines lines = SplitLines(run.Out);
    // Finds the summary by its start, as the rest of the line holds counts and a path.
    const auto summary = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("ROM包处理成功1个", 0) == 0;
    });
    ASSERT_NE(summary, lines.end()) << run.Out;
    const Lines after(summary + 1, lines.end());
    // One line with the count and the two warnings. They are the missing privapp-permissions file
    // for Maps.apk and the changed system partition, both seen earlier in the output.
    ASSERT_EQ(after.size(), 3u) << run.Out;
    EXPECT_EQ(after[0], "还有2个警告，请在使用新ROM包之前查看：");
    EXPECT_EQ(after[1].rfind("注意：", 0), 0u) << after[1];
    EXPECT_EQ(after[2].rfind("注意：", 0), 0u) << after[2];
    EXPECT_NE(after[1], after[2]);
    EXPECT_EQ(ReadFile(rom), before);
    const std::string image = dir.Path() + "installed.img";
    // Builds the partition the way an installation of the new package would, so the checks that
    // follow look at what a device would get and not at the program's own messages.
    InstallSystemFromRom(dir.Path() + "ws/NewRom/ota.zip", image);
    EXPECT_EQ(CheckImage(image), 0);
    EXPECT_EQ(Debugfs(image, "cat /system/priv-app/Maps/Maps.apk"), "maps");
    EXPECT_FALSE(StatInImage(image, "/system/app/Browser").Found);
}

// The payload entries make ab.zip an A/B package. It is refused with its reason and leaves no
// output, while the other ROM of the batch is built.
TEST_F(Cli, APackageThatCannotBeRebuiltFailsTheRunWithItsReason) {
    auto entries = UpdaterEntries();
    entries["payload.bin"] = "CrAU";
    entries["payload_properties.txt"] = "FILE_HASH=x\n";
    MakeRom(dir.Path() + "ab.zip", entries);
    MakeRom(dir.Path() + "good.zip", {});
    WriteFile(dir.Path() + "a.apk", "app");
    const auto run =
        Run({"run", "--apk", "a.apk", "--rom", "ab.zip", "--rom", "good.zip", "--workspace", "ws"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Out.find("ROM包ab.zip是A/B格式的ROM包"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("ROM包ab.zip处理失败。"), std::string::npos);
    EXPECT_FALSE(PathExists(dir.Path() + "ws/NewRom/ab.zip"));
    EXPECT_TRUE(PathExists(dir.Path() + "ws/NewRom/good.zip"));
    const auto scan = Run({"scan", "ab.zip", "--workspace", "ws"});
    // A scan of such a package fails as well, and its single line is the explanation, with no
    // application listed.
    EXPECT_EQ(scan.Status, 1);
    EXPECT_EQ(SplitLines(scan.Out).size(), 1u) << scan.Out;
}

// Every case has to end with status 2, a message on stderr and an empty stdout, so a script that
// reads stdout gets nothing it could take for a result.
TEST_F(Cli, UsageErrorsAreReportedBeforeAnythingRuns) {
    WriteFile(dir.Path() + "a.apk", "app");
    WriteFile(dir.File("sub/a.apk"), "another app");
    MakeFolder(dir.Path() + "folder.zip");
    MakeRom(dir.Path() + "r.zip", {});
    // The cases go from a missing or unknown command, through missing and misplaced options, to
    // files that are absent, share a name or are folders. 0 and 65 lie just outside the range for
    // --jobs, and "2x" shows that a number followed by other text is not accepted.
    const std::vector<Lines> cases = {
        {},
        {"frobnicate"},
        {"run", "--apk", "a.apk"},
        {"run", "--rom", "r.zip"},
        {"run", "--remove", "system/app/X.apk"},
        {"run", "--rom", "r.zip", "--remove-list"},
        {"scan", "r.zip", "--force"},
        {"run", "--priv-apk", "a.so", "--rom", "r.zip"},
        {"run", "--apk", "a.apk", "--rom", "r.zip", "--apk"},
        {"run", "--apk", "missing.apk", "--rom", "r.zip", "--workspace", "ws"},
        {"run", "--apk", "a.apk", "--rom", "missing.zip", "--workspace", "ws"},
        {"scan"},
        {"scan", "r.zip", "extra.zip"},
        // Two packages of one name would leave only one of them in the package.
        {"run", "--apk", "a.apk", "--apk", "sub/a.apk", "--rom", "r.zip", "--workspace", "ws"},
        {"run", "--apk", "a.apk", "--rom", "folder.zip", "--workspace", "ws"},
        // ROMs at once: a whole number from 1 to 64.
        {"run", "--apk", "a.apk", "--rom", "r.zip", "--jobs"},
        {"run", "--apk", "a.apk", "--rom", "r.zip", "--jobs", "0"},
        {"run", "--apk", "a.apk", "--rom", "r.zip", "--jobs", "65"},
        {"run", "--apk", "a.apk", "--rom", "r.zip", "--jobs", "2x"},
        {"scan", "r.zip", "--jobs", "2"},
        // The install proof and its report belong to a run.
        {"scan", "r.zip", "--no-verify-install"},
        {"scan", "r.zip", "--report-json"},
    };
    for (const auto& args : cases) {
        const auto run = Run(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(run.Status, 2) << shown;
        EXPECT_FALSE(run.Err.empty()) << shown;
        EXPECT_TRUE(run.Out.empty()) << shown;
    }
    // Looked at once after all cases: if any of those that name ws had begun its work, the folder
    // would be there.
    EXPECT_FALSE(PathExists(dir.Path() + "ws")) << "nothing ran";
    const auto missing = Run({"run", "--apk", "missing.apk", "--rom", "r.zip"});
    EXPECT_NE(missing.Err.find("missing.apk"), std::string::npos);
    const auto folder = Run({"run", "--apk", "a.apk", "--rom", "folder.zip"});
    EXPECT_NE(folder.Err.find("not a regular file"), std::string::npos) << folder.Err;
}

TEST_F(Cli, APartitionSizeIsTheSystemsInBytes) {
    MakeRom(dir.Path() + "r.zip", {});
    WriteFile(dir.Path() + "a.apk", "app");
    struct Case {
        std::string value;
        std::string said;  // what the error says
    };
    // 67108864 is a proper size but names no partition. 18446744073709551616 is 2^64, one more
    // than 64 bits hold, so it must not wrap to 0. 68719476737 is 64 GiB and one byte.
    const std::vector<Case> cases = {
        {"67108864", "PARTITION=BYTES"},
        {"vendor=67108864", "only the system partition"},
        {"system=", "size in bytes"},
        {"system=64M", "size in bytes"},
        {"system=-1", "size in bytes"},
        {"system=0", "size in bytes"},
        {"system=18446744073709551616", "size in bytes"},
        {"system=68719476737", "size in bytes"},  // past the largest image made
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto run = Run({"run", "--apk", "a.apk", "--rom", "r.zip", "--partition-size",
                              c.value, "--workspace", "ws"});
        EXPECT_EQ(run.Status, 2);
        // The message has to name the option as well as the reason, so that each of the cases can
        // be told from other usage errors.
        EXPECT_NE(run.Err.find("--partition-size"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find(c.said), std::string::npos) << run.Err;
        EXPECT_TRUE(run.Out.empty());
    }
    EXPECT_EQ(Run({"run", "--apk", "a.apk", "--rom", "r.zip", "--partition-size"}).Status, 2);
    // The size belongs to a run, so a scan refuses it even though the value itself is valid.
    EXPECT_EQ(Run({"scan", "r.zip", "--partition-size", "system=67108864"}).Status, 2);
    EXPECT_FALSE(PathExists(dir.Path() + "ws")) << "nothing ran";
    EXPECT_NE(Run({"--help"}).Out.find("--partition-size system=BYTES"), std::string::npos);
}

// The system image of a fixed partition grows into the size the user gives, and not without it.
TEST_F(Cli, APartitionSizeLetsTheSystemImageGrowForWhatIsAdded) {
    MakeTransferListRom(dir.Path() + "ota.zip", {{"system/app/Browser/Browser.apk", "b"}});
    // 30 MiB, more than the whole system image of 24 MiB, so the addition cannot fit unless the
    // file system grows.
    WriteFile(dir.Path() + "Maps.apk", std::string(30 << 20, 'm'));
    const auto refused = Run({"run", "--apk", "Maps.apk", "--rom", "ota.zip", "--workspace", "ws"});
    // Lack of room is found while the ROM is worked on, not on the command line, hence 1 and not
    // 2.
    EXPECT_EQ(refused.Status, 1);
    EXPECT_NE(refused.Out.find("分区只允许镜像扩大到24.0 MiB，还差约"), std::string::npos)
        << refused.Out;
    EXPECT_FALSE(PathExists(dir.Path() + "ws/NewRom/ota.zip"));

    // The same package and ROM again with 67108864 bytes allowed. The refused run left no output,
    // so the new package gets the plain name.
    const auto run = Run({"run", "--apk", "Maps.apk", "--rom", "ota.zip", "--partition-size",
                          "system=" + std::to_string(64 << 20), "--workspace", "ws"});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("镜像system.img的空间不够，文件系统从24.0 MiB扩大到了"),
              std::string::npos)
        << run.Out;
    const std::string image = dir.Path() + "installed.img";
    InstallSystemFromRom(dir.Path() + "ws/NewRom/ota.zip", image);
    EXPECT_EQ(CheckImage(image), 0);
    EXPECT_EQ(StatInImage(image, "/system/app/Maps/Maps.apk").Type, "regular");
    // The image may grow as far as it needs but not past the size given, 64 MiB.
    EXPECT_LE(std::filesystem::file_size(image), std::uint64_t{64} << 20);
}

TEST_F(Cli, ARemovalOnlyRunNeedsNoPackage) {
    const auto rom = MakeRom(dir.Path() + "r.zip", {{"system/app/Browser.apk", "b"},
                                                    {"system/priv-app/Mail/Mail.apk", "m"},
                                                    {"system/app/Keep.apk", "k"}});
    // A list may hold comments and name an application by its folder, without the .apk. One entry
    // is not in the ROM, which has to give a note and not a failed step.
    WriteFile(dir.Path() + "list.txt",
              "# for all my ROMs\nsystem/priv-app/Mail\nsystem/app/Gone\n");
    const auto run = Run({"run", "--rom", "r.zip", "--remove", "system/app/Browser.apk",
                          "--remove-list", "list.txt", "--workspace", "ws"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    const Lines lines = SplitLines(run.Out);
    // Compares the first seven lines, up to the last removal. The lines of later steps are left to
    // other tests.
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 7),
              (Lines{"创建临时文件夹完成。", "创建新ROM保存文件夹完成。", "预处理APK包完成。",
                     "ROM包r.zip中没有system/app/Gone，不需要清除。", "清理r.zip 中的预装软件。",
                     "清除system/app/Browser.apk 成功。", "清除system/priv-app/Mail 成功。"}))
        << run.Out;
    // The manifest entry comes from MakeRom, which adds it to each package. Both removals are gone
    // and the unlisted Keep.apk is still there.
    EXPECT_EQ(ZipEntries(dir.Path() + "ws/NewRom/r.zip"),
              (Lines{"META-INF/MANIFEST.MF", "system/app/Keep.apk"}));
}

TEST_F(Cli, ProtectedApplicationsAreRefusedWithoutForce) {
    MakeRom(dir.Path() + "r.zip",
            {{"system/priv-app/SystemUI/SystemUI.apk", "s"}, {"system/app/Browser.apk", "b"}});
    // Browser may be removed and SystemUI may not. One protected name has to refuse the whole run,
    // not merely be left out of it.
    WriteFile(dir.Path() + "list.txt", "system/app/Browser\nsystem/priv-app/SystemUI\n");
    // Windows habits name the same application and are judged the same way.
    WriteFile(dir.Path() + "backslash.txt", "system\\app\\Browser\nsystem\\priv-app\\SystemUI\n");
    int round = 0;
    for (const Lines& removal :
         {Lines{"--remove", "system/priv-app/SystemUI/SystemUI.apk"},
          Lines{"--remove-list", "list.txt"}, Lines{"--remove", "system\\priv-app\\SystemUI"},
          Lines{"--remove", "system\\priv-app\\SystemUI\\SystemUI.apk"},
          Lines{"--remove-list", "backslash.txt"}}) {
        // Each round has a workspace of its own. The forced run creates its folder, and a shared
        // one would make the next round's check that nothing ran fail.
        const std::string workspace = "ws" + std::to_string(++round);
        Lines args{"run", "--rom", "r.zip", "--workspace", workspace};
        args.insert(args.end(), removal.begin(), removal.end());
        const auto refused = Run(args);
        EXPECT_EQ(refused.Status, 2) << removal[0];
        // The message gives the application's plain name, whether it was written as a folder, as a
        // file, with backslashes or in a list.
        EXPECT_NE(refused.Err.find("SystemUI is an application a ROM cannot boot"),
                  std::string::npos)
            << refused.Err;
        EXPECT_NE(refused.Err.find("--force"), std::string::npos);
        EXPECT_FALSE(PathExists(dir.Path() + workspace)) << "nothing ran";

        // The same arguments with --force added, so that option alone makes the difference between
        // refusal and removal.
        args.push_back("--force");
        const auto forced = Run(args);
        EXPECT_EQ(forced.Status, 0) << forced.Err;
        EXPECT_FALSE(Has(ZipEntries(dir.Path() + workspace + "/NewRom/r.zip"),
                         "system/priv-app/SystemUI/SystemUI.apk"));
    }
}

TEST_F(Cli, AListWithLinesThatNameNoApplicationIsAUsageError) {
    MakeRom(dir.Path() + "r.zip", {});
    // The second line lies outside the application folders. The message has to give the file and
    // the line's number, with the first valid line counted.
    WriteFile(dir.Path() + "list.txt", "system/app/Browser\nsystem/media/boot.zip\n# only notes\n");
    WriteFile(dir.Path() + "empty.txt", "# nothing listed yet\n");
    auto run = Run({"run", "--rom", "r.zip", "--remove-list", "list.txt", "--workspace", "ws"});
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find("list.txt line 2: not an application below system/app or "
                           "system/priv-app: system/media/boot.zip"),
              std::string::npos)
        << run.Err;
    // A list that names nothing, and no package: nothing to do.
    run = Run({"run", "--rom", "r.zip", "--remove-list", "empty.txt", "--workspace", "ws"});
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find("nothing to do"), std::string::npos) << run.Err;
    // A list that cannot be found ends like a faulty one, with 2 and before a workspace is made.
    run = Run({"run", "--rom", "r.zip", "--remove-list", "missing.txt", "--workspace", "ws"});
    EXPECT_EQ(run.Status, 2);
    EXPECT_FALSE(PathExists(dir.Path() + "ws"));
}

TEST_F(Cli, PrivilegedPackagesAndLibrariesAsChosen) {
    MakeRom(dir.Path() + "r.zip", {});
    // The package holds one library for two kinds of processor under the same name. Just one can
    // go to system/lib under that name, and the armeabi-v7a one is expected.
    MakeZip(dir.Path() + "Store.apk",
            {{"lib/armeabi-v7a/libstore.so", "arm"}, {"lib/armeabi/libstore.so", "old arm"}});
    WriteFile(dir.Path() + "Notes.apk", "notes");
    auto run = Run({"run", "--priv-apk", "Store.apk", "--apk", "Notes.apk", "--rom", "r.zip",
                    "--workspace", "ws"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("从Store.apk中取出库文件：armeabi-v7a的libstore.so放入system/lib/。"),
              std::string::npos)
        << run.Out;
    // The full list of entries, so a second copy of the library or a file in the wrong folder
    // would show.
    EXPECT_EQ(ZipEntries(dir.Path() + "ws/NewRom/r.zip"),
              (Lines{"META-INF/MANIFEST.MF", "system/app/Notes.apk", "system/lib/libstore.so",
                     "system/priv-app/Store.apk"}));
    // A second workspace keeps the first result out of the way. Without extraction the package is
    // the only entry added.
    run = Run({"run", "--priv-apk", "Store.apk", "--rom", "r.zip", "--no-extract-libs",
               "--workspace", "ws2"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ZipEntries(dir.Path() + "ws2/NewRom/r.zip"),
              (Lines{"META-INF/MANIFEST.MF", "system/priv-app/Store.apk"}));
}

TEST_F(Cli, AFailedStepFailsTheRunThoughTheRomWasRebuilt) {
    MakeRom(dir.Path() + "r.zip", {{"system/app/A.apk", "a"}});
    WriteFile(dir.Path() + "a.apk", "app");
    // The archiver refuses the single pass and the removal run; the add still works, so the
    // ROM is rebuilt without the removal.
    const std::string fake = dir.Path() + "fake7za";
    // Refuses with status 2 when any argument is exactly "-u-" or when the first one is "d". Other
    // calls go to the real 7za with their arguments unchanged.
    WriteFile(fake,
              "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -u- ] && exit 2; done\n"
              "[ \"$1\" = d ] && exit 2\nexec 7za \"$@\"\n");
    chmod(fake.c_str(), 0755);
    // Lies below the XDG_CONFIG_HOME that SetUp chose, so the program reads it at its next start.
    WriteFile(dir.File("config/Halvo/tolvin.conf"), "[General]\nArchiverPath=" + fake + "\n");
    const auto run = Run({"run", "--apk", "a.apk", "--rom", "r.zip", "--remove", "system/app/A.apk",
                          "--workspace", "ws"});
    EXPECT_NE(run.Out.find("清除system/app/A.apk失败，错误码：2"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("ROM包处理成功1个，失败0个；失败的步骤1个。"), std::string::npos);
    // The summary counts the ROM as done and the failed step apart from it. A failed step is
    // enough for status 1, so a script learns that the removal did not happen.
    EXPECT_EQ(run.Status, 1);
}

// `tolvin-cli run ... | head -1`: nobody reads the lines any more, so the job stops and
// cleans up instead of dying of SIGPIPE with its work files left behind.
TEST_F(Cli, AClosedOutputStopsTheJobAndLeavesNothingBehind) {
    MakeRom(dir.Path() + "r.zip", {});
    WriteFile(dir.Path() + "a.apk", "app");
    // The reader is gone before the program writes its first line.
    RunRequest shell{"/bin/sh",
                     {"-c",
                      "( sleep 0.5; \"$0\" run --apk a.apk --rom r.zip --workspace ws; "
                      "echo $? > status ) | :",
                      TOLVIN_CLI_PATH},
                     dir.Path()};
    // The reader ":" ends at once, and the half second gives it time to do so. The shell reports
    // the reader's status for the pipeline, so the program's own is written to a file and read
    // from there.
    ASSERT_TRUE(RunAndWait(shell).Succeeded());
    // 130 is the number shells give for an interrupted program, so a closed output counts as a
    // stop and not as a failed ROM.
    EXPECT_EQ(ReadFile(dir.Path() + "status"), "130\n");
    EXPECT_FALSE(PathExists(dir.Path() + "ws/Temp")) << "work files cleaned up";
    // The folder for new packages was made, but no half-written package is left in it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "ws/NewRom"));
}

TEST_F(Cli, ARunLogThatIsALinkIsNeitherFollowedNorSilentlyLost) {
    MakeRom(dir.Path() + "r.zip", {});
    WriteFile(dir.Path() + "a.apk", "app");
    WriteFile(dir.File("elsewhere/keep.txt"), "keep");
    // Puts a link where the program wants its log folder. Following it would write a log into
    // elsewhere, which the list of names at the end would show.
    ASSERT_EQ(symlink((dir.Path() + "elsewhere").c_str(), (dir.Path() + "Logs").c_str()), 0);
    const auto run = Run({"run", "--apk", "a.apk", "--rom", "r.zip", "--workspace", "ws"});
    // The lost log is reported on stderr but does not fail a run whose ROM was built.
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find("cannot write the run log"), std::string::npos) << run.Err;
    // Said once, not once per line.
    EXPECT_EQ(run.Err.find("cannot write the run log"), run.Err.rfind("cannot write the run log"));
    Lines names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path() + "elsewhere"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (Lines{"keep.txt"}));
}

TEST_F(Cli, AnyRomPathAndWorkspaceAreTakenAsTheyAre) {
    // A leading dash, quotes, $HOME and * would each change the name if it passed through a shell
    // or an archiver's pattern matching unprotected.
    const auto rom = MakeRom(dir.Path() + "-say \"hi\" $HOME *.zip", {{"system/app/A.apk", "a"}});
    const auto scan = Run({"scan", rom, "--workspace", "w\"s $x"});
    EXPECT_EQ(scan.Status, 0) << scan.Err;
    EXPECT_EQ(SplitLines(scan.Out), Lines{"system/app/A.apk"});
    // The folder has to exist under its literal name, with the quote and $x neither removed nor
    // expanded.
    EXPECT_TRUE(IsFolder(dir.Path() + "w\"s $x/Temp"));
}

TEST_F(Cli, AScanThatCannotListTheRomFailsWithTheReason) {
    // The second line looks like an application's path. It must not reach the output when the
    // archiver's listing fails.
    WriteFile(dir.Path() + "text.zip", "not an archive\nsystem/app/A.apk\n");
    const auto scan = Run({"scan", "text.zip", "--workspace", "ws"});
    EXPECT_EQ(scan.Status, 1);
    // The job's own line for such a package, and no application.
    EXPECT_EQ(SplitLines(scan.Out), Lines{"ROM包text.zip不是一个被支持的ROM格式或者文件已损坏。"});
}

TEST_F(Cli, HelpPrintsTheUsage) {
    const auto run = Run({"--help"});
    EXPECT_EQ(run.Status, 0);
    EXPECT_NE(run.Out.find("tolvin-cli run  --apk FILE"), std::string::npos);
    EXPECT_NE(run.Out.find("tolvin-cli scan ROM"), std::string::npos);
    // Looks for each option at the start of a line with a blank behind it, so a mention within
    // another option's text does not count.
    for (const char* option : {"--jobs N", "--no-verify-install", "--report-json"}) {
        EXPECT_NE(run.Out.find(std::string("\n") + option + " "), std::string::npos) << option;
    }
}

// The install proof is on unless turned off; its machine-readable report only when asked.
TEST(CliOptions, InstallProofAndItsReportAreTheRunsToChoose) {
    struct Case {
        std::vector<std::string> extra;
        bool verify;
        bool json;
    };
    // The last case shows that the two choices are independent: with the proof turned off, the
    // wish for a report is still recorded.
    const std::vector<Case> cases = {
        {{}, true, false},
        {{"--no-verify-install"}, false, false},
        {{"--report-json"}, true, true},
        {{"--report-json", "--no-verify-install"}, false, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"run", "--apk", "a.apk", "--rom", "r.zip"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string shown;
        for (const auto& a : c.extra) shown += a + " ";
        SCOPED_TRACE(shown);
        // Calls the parser directly, without starting the program. Neither a.apk nor r.zip exists
        // here, so parsing must not look at the disk; that comes later.
        const CliOptions options = ParseCliOptions(args);
        EXPECT_TRUE(options.Error.empty()) << options.Error;
        EXPECT_EQ(options.VerifyInstall, c.verify);
        EXPECT_EQ(options.ReportJson, c.json);
    }
}

TEST_F(Cli, TwoRunsOnOneWorkspaceNeverWriteOneOutput) {
    // The archiver's single pass takes a while, so the two runs overlap.
    const std::string slow = dir.Path() + "slow7za";
    // Sleeps 2 seconds when an argument is "-u-" and then hands over to the real 7za, so the
    // result is a proper package.
    WriteFile(
        slow,
        "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -u- ] && sleep 2; done\nexec 7za \"$@\"\n");
    chmod(slow.c_str(), 0755);
    WriteFile(dir.File("config/Halvo/tolvin.conf"), "[General]\nArchiverPath=" + slow + "\n");
    // Two different ROMs with one file name. Both would be saved as NewRom/big.zip, and the entry
    // inside each tells which result is whose.
    MakeRom(dir.Path() + "a/big.zip", {{"system/app/A.apk", "a"}});
    MakeRom(dir.Path() + "b/big.zip", {{"system/app/B.apk", "b"}});
    WriteFile(dir.Path() + "New.apk", "new");
    // Calls the program without the shell, as stderr is not needed. Both outputs and statuses are
    // the caller's variables, so the first thread has to be joined before they are read.
    auto start = [this](const std::string& rom, std::string& out) {
        RunRequest run{TOLVIN_CLI_PATH,
                       {"run", "--apk", "New.apk", "--rom", rom, "--workspace", "ws"},
                       dir.Path()};
        run.OnStdout = [&out](std::string_view bytes) { out.append(bytes); };
        return RunAndWait(run).ExitCode;
    };
    std::string firstOut, secondOut;
    int firstStatus = -1;
    std::thread first([&] { firstStatus = start("a/big.zip", firstOut); });
    // Long enough for the first run to take its name and shorter than the archiver's 2 seconds, so
    // the second run meets it still at work.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const int secondStatus = start("b/big.zip", secondOut);
    first.join();
    EXPECT_EQ(firstStatus, 0) << firstOut;
    EXPECT_EQ(secondStatus, 0) << secondOut;
    // The second run has to notice the name in use, choose "big (2).zip" and say so, rather than
    // wait or write over the first.
    EXPECT_NE(
        secondOut.find("NewRom中的big.zip正由另一个运行中的Tolvin写入，ROM包big.zip的新包将保存为"
                       "big (2).zip。"),
        std::string::npos)
        << secondOut;
    EXPECT_TRUE(Has(ZipEntries(dir.Path() + "ws/NewRom/big.zip"), "system/app/A.apk"));
    EXPECT_TRUE(Has(ZipEntries(dir.Path() + "ws/NewRom/big (2).zip"), "system/app/B.apk"));
    EXPECT_FALSE(PathExists(dir.Path() + "ws/NewRom/.tolvin-names")) << "both gave their names up";
}

TEST_F(Cli, NamesFromAPackageCannotForgeALineOfOurs) {
    // An image's file names may hold any byte but "/": here a line break and a terminal's
    // escape, making up a summary line of ours.
    const std::string forged = "ROM包处理成功9个，失败0个\x1b[2J";
    MakeTransferListRom(dir.Path() + "ota.zip", {{"system/app/Evil\n" + forged + ".apk", "e"},
                                                 {"system/app/A/A.apk", "a"}});
    const auto scan = Run({"scan", "ota.zip", "--workspace", "ws"});
    EXPECT_EQ(scan.Status, 0) << scan.Err;
    const Lines lines = SplitLines(scan.Out);
    // Printed raw, the line break would split one name into two lines and make 4. Written as \x0a,
    // it leaves the name in one piece.
    EXPECT_EQ(lines.size(), 3u) << scan.Out;  // what the package is, then its two applications
    EXPECT_TRUE(Has(lines, "/system/app/Evil\\x0aROM包处理成功9个，失败0个\\x1b[2J.apk"))
        << scan.Out;
    // Also covers the scan's first line. A raw escape could clear the screen or change what a
    // person at a terminal sees.
    EXPECT_EQ(scan.Out.find('\x1b'), std::string::npos);
}

TEST_F(Cli, AMissingArchiverIsAFailureWithAClearMessage) {
    WriteFile(dir.File("config/Halvo/tolvin.conf"),
              "[General]\nArchiverPath=" + dir.Path() + "no-such-7za\n");
    MakeRom(dir.Path() + "r.zip", {});
    // A missing tool is no usage error: the command is right, so the status is 1, and stderr names
    // the package to install.
    const auto run = Run({"scan", "r.zip", "--workspace", "ws"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("p7zip-full"), std::string::npos) << run.Err;
}

// What an ordinary user meets: a package they cannot read, a workspace they cannot write. As
// root every file is readable, so the program then runs as "nobody".
TEST_F(Cli, UnreadablePackagesAndUnwritableWorkspacesFailTheRunWithALine) {
    // Decides how the missing rights are made, since file modes do not hold root back.
    const bool root = geteuid() == 0;
    // Lets another user pass through the test's folder; without it, "nobody" could not reach any
    // of the files.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    MakeRom(dir.Path() + "r.zip", {});
    WriteFile(dir.Path() + "secret.apk", "not yours");
    ASSERT_EQ(chmod((dir.Path() + "secret.apk").c_str(), 0), 0);
    WriteFile(dir.Path() + "a.apk", "app");
    MakeFolder(dir.Path() + "ws");
    MakeFolder(dir.Path() + "ro");
    // Root gives ws to user 65534 and keeps ro for itself, which already denies that user write
    // access. An ordinary user owns both folders and has to take the write permission from ro.
    if (root) {
        ASSERT_EQ(chown((dir.Path() + "ws").c_str(), 65534, 65534), 0);
    } else {
        ASSERT_EQ(chmod((dir.Path() + "ro").c_str(), 0555), 0);
    }
    // Runs the program through env, which finds setpriv on the PATH. For root, setpriv changes to
    // user and group 65534 and drops the other groups first; otherwise the program runs as the
    // current user.
    auto runAsUser = [&](const std::vector<std::string>& args) {
        std::vector<std::string> command;
        if (root) command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        command.push_back(TOLVIN_CLI_PATH);
        command.insert(command.end(), args.begin(), args.end());
        std::string out;
        RunRequest request{"/usr/bin/env", command, dir.Path(),
                           [&out](std::string_view bytes) { out.append(bytes); }};
        return std::make_pair(RunAndWait(request).ExitCode, out);
    };

    const auto [unreadable, unreadableOut] =
        runAsUser({"run", "--apk", "secret.apk", "--apk", "a.apk", "--rom", "r.zip", "--workspace",
                   dir.Path() + "ws"});
    // One package that cannot be copied fails the run, but the next one is still copied, so both
    // lines have to appear.
    EXPECT_EQ(unreadable, 1) << unreadableOut;
    EXPECT_NE(unreadableOut.find("复制文件secret.apk失败。"), std::string::npos) << unreadableOut;
    EXPECT_NE(unreadableOut.find("复制文件a.apk完成。"), std::string::npos);

    // A ROM that cannot be read is told as such, with the system's reason.
    MakeRom(dir.Path() + "secret.zip", {});
    ASSERT_EQ(chmod((dir.Path() + "secret.zip").c_str(), 0), 0);
    const auto [secretRom, secretRomOut] = runAsUser(
        {"run", "--apk", "a.apk", "--rom", "secret.zip", "--workspace", dir.Path() + "ws"});
    EXPECT_EQ(secretRom, 1) << secretRomOut;
    EXPECT_NE(secretRomOut.find("无法读取ROM包secret.zip：Permission denied。"), std::string::npos)
        << secretRomOut;

    const auto [readOnly, readOnlyOut] =
        runAsUser({"run", "--apk", "a.apk", "--rom", "r.zip", "--workspace", dir.Path() + "ro"});
    // The run stops at its first folder. The line that this folder was made must therefore be
    // absent, or the output would contradict itself.
    EXPECT_EQ(readOnly, 1) << readOnlyOut;
    EXPECT_NE(readOnlyOut.find("无法创建文件夹" + dir.Path() + "ro/Temp/，处理已停止。"),
              std::string::npos)
        << readOnlyOut;
    EXPECT_EQ(readOnlyOut.find("创建临时文件夹完成。"), std::string::npos);
    // Gives the owner write permission back before the fixture removes its folder.
    chmod((dir.Path() + "ro").c_str(), 0755);
}

// A work folder that is a link refuses the job before it begins: the refusal says so, and no
// stop line or summary names a NewRom folder that was never made.
TEST_F(Cli, AJobRefusedForALinkedTempSaysSoAndEndsWithFailure) {
    const auto rom = MakeRom(dir.Path() + "update.zip", {{"system/app/A.apk", "a"}});
    WriteFile(dir.Path() + "a.apk", "app");
    MakeFolder(dir.Path() + "ws");
    MakeFolder(dir.Path() + "elsewhere");
    // Work files are deleted at some point, and through this link that would reach the files in
    // elsewhere; hence the refusal before the first step.
    ASSERT_EQ(symlink((dir.Path() + "elsewhere").c_str(), (dir.Path() + "ws/Temp").c_str()), 0);

    const auto run = Run({"run", "--apk", "a.apk", "--rom", rom, "--workspace", dir.Path() + "ws"});
    EXPECT_NE(run.Status, 0);
    const Lines lines = SplitLines(run.Out);
    EXPECT_TRUE(
        Has(lines, "文件夹" + dir.Path() +
                       "ws/Temp/是一个链接或者不是文件夹，为了不误删其中的文件，处理已停止。"))
        << run.Out;
    // Tells the user plainly that nothing was changed. The two checks after it make sure that the
    // lines of a job that had begun do not appear as well.
    EXPECT_TRUE(Has(lines, "处理没有开始，没有ROM包被修改，也没有生成新的ROM包。")) << run.Out;
    EXPECT_EQ(run.Out.find("处理已中止"), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find("新ROM包的文件夹"), std::string::npos) << run.Out;
    EXPECT_FALSE(PathExists(dir.Path() + "ws/NewRom"));
}

}  // namespace
}  // namespace tolvin
