// Times the rebuild of an EROFS system image: `tolvin-cli run` on a package carrying a
// system.img of about MIB MiB against rebuilding that image by hand with the tools alone, and
// reads the peak memory of each:
//   A. tolvin-cli run --no-verify-install, one application of 4 MiB added and two of the
//      image's applications removed: the image is taken out, changed, written again with
//      mkfs.erofs, checked path by path and written into a new package in NewRom/;
//   B. 7za e of system.img + fsck.erofs --extract of its tree + mkfs.erofs -zlz4hc of that tree
//      into a new image: the plain way by hand, which changes, checks and packs nothing, and
//      whose image may lack the labels and capabilities (fsck.erofs of erofs-utils 1.5 takes
//      out no extended attributes): a bound from below, not a rebuild a device could use.
// The image is made here from a system tree as a ROM has one: a few hundred applications in
// system/app and system/priv-app (half of them with .odex and .vdex), libraries, programs,
// frameworks, fonts, media and configuration, of random (already compressed), half
// compressible and text-like bytes, owned, moded and labelled (security.selinux, as the
// plat_file_contexts in system/etc/selinux says) as Android has them. Samples of each kind of
// bytes, compressed first, size the tree so that the image comes to about MIB. It is zipped
// stored with 7za with an update-binary and an updater-script that writes it to the system
// partition.
// The contenders alternate round by round (the order reversed every other round), each in a
// fresh folder; the ratios are of the minimum times. Time is the wall time until the last
// program of the contender ends; peak memory the largest resident set of any of its processes
// (ru_maxrss from wait4, which takes in the programs each waited for). A run of A must exit
// with 0 and leave NewRom/<package> alone, whose system.img is EROFS, passes
// fsck.erofs --extract, holds the added application and lacks the removed ones; every program
// of B must exit with 0 and its image be EROFS of about the source's size. Neither is ever
// timed doing less than it should.
//
//   tolvin-bench-erofs TOLVIN_CLI [--mib MIB] [--rounds N]
//
// Defaults: 1024 MiB, 5 rounds. Only root can give the tree its owners and labels and
// Tolvin's rebuild needs root too: run by anyone else it says so and ends with 0. Everything
// generated lives in one folder in the temporary folder, removed on every way out.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/os/file_ops.h"

namespace {

using Clock = std::chrono::steady_clock;
using tolvin::bench::Args;
using tolvin::bench::CatchStops;
using tolvin::bench::ExitStatus;
using tolvin::bench::Fail;
using tolvin::bench::FailWhenStopped;
using tolvin::bench::FileNamesIn;
using tolvin::bench::kMiB;
using tolvin::bench::LastLines;
using tolvin::bench::LoadAverage;
using tolvin::bench::MakeWorkFolder;
using tolvin::bench::Median;
using tolvin::bench::MustRun;
using tolvin::bench::OutputOf;
using tolvin::bench::ProgramPath;
using tolvin::bench::ReadSmallFile;
using tolvin::bench::RemoveWorkFolder;
using tolvin::bench::TimedOut;
using tolvin::bench::Unwatch;
using tolvin::bench::Watch;

constexpr std::size_t kAddedBytes = 4 * kMiB;
constexpr int kApps = 240;
constexpr int kPrivApps = 60;
// The time Android's builds give every file.
constexpr std::int64_t kBuildTime = 1230768000;
constexpr std::uint32_t kErofsMagic = 0xE0F5E1E2;
constexpr unsigned kShellGid = 2000;
// Far above what a run of a few GiB needs: a run that hangs is stopped and reported.
constexpr unsigned kRunLimitSeconds = 3600;
// What one rebuild keeps on disk at once, in images' sizes: the package, the image taken out,
// its tree (text and half compressible bytes, larger than the image), the new image, the
// tree taken out again for the check and the new package.
constexpr std::size_t kDiskImages = 9;

const char* const kUpdaterScript =
    "ui_print(\"Installing system\");\n"
    "package_extract_file(\"system.img\", \"/dev/block/by-name/system\");\n";

// The labels the tree's paths get, as plat_file_contexts below says; the first rule that
// matches a path (as a prefix of it) wins, the last is the default.
struct LabelRule {
    const char* Prefix;
    const char* Label;
};
constexpr std::array<LabelRule, 5> kLabels{{
    {"/system/lib", "u:object_r:system_lib_file:s0"},  // lib and lib64
    {"/system/bin/toybox", "u:object_r:toolbox_exec:s0"},
    {"/system/bin/mksh", "u:object_r:shell_exec:s0"},
    {"/system/bin/run-as", "u:object_r:runas_exec:s0"},
    {"/system", "u:object_r:system_file:s0"},
}};

const char* const kFileContexts =
    "/                       u:object_r:rootfs:s0\n"
    "/system(/.*)?           u:object_r:system_file:s0\n"
    "/system/lib(/.*)?       u:object_r:system_lib_file:s0\n"
    "/system/lib64(/.*)?     u:object_r:system_lib_file:s0\n"
    "/system/bin/toybox      u:object_r:toolbox_exec:s0\n"
    "/system/bin/mksh        u:object_r:shell_exec:s0\n"
    "/system/bin/run-as      u:object_r:runas_exec:s0\n";

const char* const kBuildProp =
    "ro.build.id=BENCH.200101.001\n"
    "ro.build.version.sdk=33\n"
    "ro.build.version.release=13\n"
    "ro.product.system.name=bench\n"
    "ro.product.cpu.abilist=arm64-v8a,armeabi-v7a,armeabi\n"
    "ro.product.cpu.abilist64=arm64-v8a\n"
    "ro.product.cpu.abilist32=armeabi-v7a,armeabi\n";

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uint64_t FileBytes(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

double MiB(std::uint64_t bytes) {
    return static_cast<double>(bytes) / static_cast<double>(kMiB);
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= folders.size()) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(at, end - at);
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// Whether the image's superblock carries EROFS's magic number.
bool IsErofs(const std::string& image) {
    unsigned char magic[4] = {};
    std::FILE* f = std::fopen(image.c_str(), "rb");
    if (!f) return false;
    const bool read = std::fseek(f, 1024, SEEK_SET) == 0 && std::fread(magic, 1, 4, f) == 4;
    std::fclose(f);
    const std::uint32_t value = static_cast<std::uint32_t>(magic[0]) |
                                static_cast<std::uint32_t>(magic[1]) << 8 |
                                static_cast<std::uint32_t>(magic[2]) << 16 |
                                static_cast<std::uint32_t>(magic[3]) << 24;
    return read && value == kErofsMagic;
}

// --- The system tree ------------------------------------------------------------------------

// What a file's bytes are like, by how well lz4hc packs them.
enum class Bytes { Random, Mixed, Text };
constexpr std::array<Bytes, 3> kAllBytes{Bytes::Random, Bytes::Mixed, Bytes::Text};

// Code-like bytes: pieces of random bytes among pieces repeated from a small set, so that
// lz4hc packs them to about half, as it does a system's libraries. The pieces are short: EROFS
// compresses each few KiB alone, and only repeats within them count.
void WriteMixedFile(const std::string& path, size_t bytes, std::mt19937_64& rng) {
    constexpr size_t kPiece = 64;
    std::vector<std::string> repeated(4, std::string(kPiece, '\0'));
    for (auto& piece : repeated) {
        for (auto& c : piece) c = static_cast<char>(rng() & 0x3f);
    }
    std::string data;
    data.reserve(bytes + kPiece);
    while (data.size() < bytes) {
        const std::uint64_t pick = rng();
        if (pick & 1) {
            data += repeated[(pick >> 1) % repeated.size()];
        } else {
            for (size_t i = 0; i < kPiece; i += 8) {
                const std::uint64_t word = rng();
                data.append(reinterpret_cast<const char*>(&word), 8);
            }
        }
    }
    data.resize(bytes);
    if (!tolvin::WriteWholeFile(path, data)) Fail("cannot write " + path);
}

void WriteBytes(const std::string& path, Bytes kind, size_t bytes, std::mt19937_64& rng) {
    switch (kind) {
        case Bytes::Random:
            tolvin::bench::WriteRandomFile(path, bytes, rng);
            return;
        case Bytes::Mixed:
            WriteMixedFile(path, bytes, rng);
            return;
        case Bytes::Text:
            tolvin::bench::WriteTextFile(path, bytes, rng);
            return;
    }
}

// A file of the tree before it is sized: its share of the bytes of its kind.
struct PlannedFile {
    std::string Path;  // "/system/app/App0001/App0001.apk"
    Bytes Kind = Bytes::Random;
    double Weight = 1;
    unsigned Gid = 0;
    mode_t Mode = 0644;
};

// The files of a system partition, none sized yet. The weights are spread over a factor of
// `spread`, evenly in their logarithm: a few large files of each kind, many small ones.
std::vector<PlannedFile> PlanFiles(std::mt19937_64& rng) {
    std::vector<PlannedFile> files;
    auto weight = [&rng](double spread) {
        return std::exp(std::log(spread) * static_cast<double>(rng() % 10000) / 10000.0);
    };
    auto add = [&](std::string path, Bytes kind, double w, unsigned gid = 0, mode_t mode = 0644) {
        files.push_back({std::move(path), kind, w, gid, mode});
    };
    auto number = [](int i, int digits) {
        std::string text = std::to_string(i);
        return std::string(static_cast<size_t>(std::max(0, digits - static_cast<int>(text.size()))),
                           '0') +
               text;
    };
    for (int i = 0; i < kApps + kPrivApps; ++i) {
        const bool priv = i >= kApps;
        const std::string name =
            priv ? "PrivApp" + number(i - kApps, 4) : "App" + number(i, 4);
        const std::string folder = std::string(priv ? "/system/priv-app/" : "/system/app/") + name;
        add(folder + "/" + name + ".apk", Bytes::Random, weight(100));
        if (i % 2 == 0) {
            add(folder + "/oat/arm64/" + name + ".odex", Bytes::Mixed, weight(30));
            add(folder + "/oat/arm64/" + name + ".vdex", Bytes::Mixed, weight(10));
        }
    }
    for (int i = 0; i < 30; ++i) add("/system/framework/fw" + number(i, 2) + ".jar", Bytes::Random, weight(40));
    add("/system/framework/framework-res.apk", Bytes::Random, 150);
    for (int i = 0; i < 15; ++i)
        add("/system/framework/arm64/boot-fw" + number(i, 2) + ".oat", Bytes::Mixed, weight(40));
    for (int i = 0; i < 300; ++i) add("/system/lib64/lib" + number(i, 3) + ".so", Bytes::Mixed, weight(30));
    for (int i = 0; i < 200; ++i) add("/system/lib/lib" + number(i, 3) + ".so", Bytes::Mixed, weight(30));
    for (int i = 0; i < 120; ++i)
        add("/system/bin/prog" + number(i, 3), Bytes::Mixed, weight(10), kShellGid, 0755);
    add("/system/bin/toybox", Bytes::Mixed, 20, kShellGid, 0755);
    add("/system/bin/mksh", Bytes::Mixed, 5, kShellGid, 0755);
    add("/system/bin/run-as", Bytes::Mixed, 1, kShellGid, 0750);
    add("/system/usr/icu/icudt.dat", Bytes::Mixed, 60);
    for (int i = 0; i < 100; ++i)
        add("/system/etc/permissions/perm" + number(i, 3) + ".xml", Bytes::Text, weight(5));
    for (int i = 0; i < 100; ++i) add("/system/etc/init/svc" + number(i, 3) + ".rc", Bytes::Text, weight(3));
    for (int i = 0; i < 100; ++i) add("/system/etc/conf" + number(i, 3) + ".xml", Bytes::Text, weight(20));
    add("/system/usr/share/zoneinfo/tzdata", Bytes::Text, 40);
    for (int i = 0; i < 80; ++i) add("/system/fonts/Font" + number(i, 2) + ".ttf", Bytes::Random, weight(20));
    const std::array<const char*, 4> sounds{"alarms", "notifications", "ringtones", "ui"};
    for (int i = 0; i < 120; ++i) {
        add(std::string("/system/media/audio/") + sounds[static_cast<size_t>(i) % sounds.size()] +
                "/sound" + number(i, 3) + ".ogg",
            Bytes::Random, weight(8));
    }
    add("/system/media/bootanimation.zip", Bytes::Random, 60);
    return files;
}

// The tree being written: every folder and file labelled and owned as the file contexts say,
// the times set last.
class SystemTree {
public:
    explicit SystemTree(std::string root) : root_(std::move(root)) {
        tolvin::MakeFolderTree(root_);
        Label(root_, "u:object_r:rootfs:s0");
        made_.push_back(root_);
    }

    // The folders on the way to path, each labelled once.
    void Parents(const std::string& path) {
        size_t at = 1;
        while ((at = path.find('/', at)) != std::string::npos) {
            const std::string folder = path.substr(0, at);
            if (folders_.insert(folder).second) {
                const std::string host = root_ + folder;
                if (mkdir(host.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot make " + host);
                chmod(host.c_str(), 0755);
                Label(host, LabelOf(folder));
                made_.push_back(host);
            }
            ++at;
        }
    }

    void File(const PlannedFile& file, size_t bytes, std::mt19937_64& rng) {
        Parents(file.Path);
        const std::string host = root_ + file.Path;
        WriteBytes(host, file.Kind, bytes, rng);
        if (lchown(host.c_str(), 0, file.Gid) != 0 || chmod(host.c_str(), file.Mode) != 0)
            Fail("cannot set the owner and mode of " + host);
        Label(host, LabelOf(file.Path));
        made_.push_back(host);
        bytes_ += bytes;
        ++files_;
    }

    void Text(const std::string& path, const std::string& text) {
        Parents(path);
        const std::string host = root_ + path;
        if (!tolvin::WriteWholeFile(host, text)) Fail("cannot write " + host);
        Label(host, LabelOf(path));
        made_.push_back(host);
        bytes_ += text.size();
        ++files_;
    }

    void Link(const std::string& path, const std::string& target) {
        Parents(path);
        const std::string host = root_ + path;
        if (symlink(target.c_str(), host.c_str()) != 0 || lchown(host.c_str(), 0, kShellGid) != 0)
            Fail("cannot link " + host);
        Label(host, LabelOf(path));
        made_.push_back(host);
        ++links_;
    }

    // The file capabilities of run-as on Android: CAP_SETUID and CAP_SETGID, permitted.
    void Capabilities(const std::string& path, std::uint32_t permitted) {
        std::string value(20, '\0');
        const auto put = [&value](size_t at, std::uint32_t word) {
            for (size_t i = 0; i < 4; ++i) value[at + i] = static_cast<char>(word >> (8 * i));
        };
        put(0, 0x02000000u);  // revision 2, no effective bit
        put(4, permitted);
        const std::string host = root_ + path;
        if (lsetxattr(host.c_str(), "security.capability", value.data(), value.size(), 0) != 0)
            Fail("cannot give " + host + " its capabilities");
    }

    // Deepest first: anything made in a folder changes its time.
    void SetTimes() {
        const timespec times[2] = {{kBuildTime, 0}, {kBuildTime, 0}};
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            utimensat(AT_FDCWD, it->c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    std::uint64_t TotalBytes() const { return bytes_; }
    int Files() const { return files_; }
    int Links() const { return links_; }
    size_t Folders() const { return folders_.size(); }

private:
    static const char* LabelOf(const std::string& path) {
        for (const auto& rule : kLabels) {
            if (path.rfind(rule.Prefix, 0) == 0) return rule.Label;
        }
        return kLabels.back().Label;
    }

    static void Label(const std::string& host, const std::string& label) {
        // The label is stored with its terminating zero, as Android's tools store it.
        if (lsetxattr(host.c_str(), "security.selinux", label.c_str(), label.size() + 1, 0) != 0)
            Fail("cannot label " + host + " (security.selinux): " + std::strerror(errno));
    }

    std::string root_;
    std::set<std::string> folders_;
    std::vector<std::string> made_;
    std::uint64_t bytes_ = 0;
    int files_ = 0;
    int links_ = 0;
};

void MakeImage(const std::string& tree, const std::string& image, const std::string& folder) {
    MustRun({"env", "SOURCE_DATE_EPOCH=" + std::to_string(kBuildTime), "mkfs.erofs", "--quiet",
             "-zlz4hc", "-U", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", "--", image, tree},
            folder);
}

// How many bytes of the image one byte of each kind takes, from an image of samples of 16 MiB
// each.
std::map<Bytes, double> MeasureRatios(const std::string& scratch) {
    std::map<Bytes, double> ratios;
    std::mt19937_64 rng(11);
    for (const Bytes kind : kAllBytes) {
        const std::string tree = scratch + "sample/";
        tolvin::RemoveTree(tree);
        tolvin::MakeFolderTree(tree);
        constexpr int kFiles = 16;
        for (int i = 0; i < kFiles; ++i) WriteBytes(tree + std::to_string(i), kind, kMiB, rng);
        MakeImage(tree, scratch + "sample.img", scratch);
        ratios[kind] = static_cast<double>(FileBytes(scratch + "sample.img")) / (kFiles * kMiB);
        tolvin::RemoveTree(tree);
        tolvin::RemoveFile(scratch + "sample.img");
    }
    return ratios;
}

// The application the job adds, and the ones it removes (as scan names them) with a file each
// that must be gone after the job.
const std::string kAddedName = "BenchAdded";
const std::vector<std::string> kRemovals = {"/system/app/App0007", "/system/priv-app/PrivApp0003"};

struct Source {
    std::string Rom;         // the package
    std::string Name;        // its file name, which its output in NewRom has too
    std::string Added;       // the application added
    std::uint64_t ImageBytes = 0;
    std::string KeptApk;     // an application the job leaves alone
    std::uint64_t KeptBytes = 0;
};

// The package: a tree as planned, sized so that its image comes to about mib MiB, made into
// system.img and zipped with the updater.
Source MakeSource(const std::string& root, size_t mib) {
    const std::string scratch = root + "scratch/";
    tolvin::MakeFolderTree(scratch);
    const auto ratios = MeasureRatios(scratch);
    std::mt19937_64 rng(2024 + mib);
    const std::vector<PlannedFile> files = PlanFiles(rng);

    // The image's share of each kind (of what its files' data take), less what metadata and
    // the last, partly used block of each file take: about half a block a file.
    // Many of a system's applications keep their code and resources stored, for mapping.
    const std::map<Bytes, double> shares{{Bytes::Random, 0.45}, {Bytes::Mixed, 0.30},
                                         {Bytes::Text, 0.25}};
    const double target = static_cast<double>(mib * kMiB);
    const double data = std::max(target / 2, target - static_cast<double>(files.size()) * 2300.0);
    std::map<Bytes, double> weights;
    for (const auto& file : files) weights[file.Kind] += file.Weight;

    std::printf("  lz4hc keeps of each kind of bytes: random %.0f %%, half compressible %.0f %%, "
                "text-like %.0f %%\n",
                100 * ratios.at(Bytes::Random), 100 * ratios.at(Bytes::Mixed),
                100 * ratios.at(Bytes::Text));
    std::fflush(stdout);

    SystemTree tree(scratch + "tree");
    std::map<Bytes, std::uint64_t> written;
    Source source;
    for (const auto& file : files) {
        const double raw = data * shares.at(file.Kind) / ratios.at(file.Kind);
        const auto bytes =
            std::max<size_t>(512, static_cast<size_t>(raw * file.Weight / weights.at(file.Kind)));
        tree.File(file, bytes, rng);
        written[file.Kind] += bytes;
        if (file.Path == "/system/app/App0000/App0000.apk") {
            source.KeptApk = file.Path;
            source.KeptBytes = bytes;
        }
        FailWhenStopped();
    }
    tree.Text("/system/build.prop", kBuildProp);
    tree.Text("/system/etc/selinux/plat_file_contexts", kFileContexts);
    tree.Capabilities("/system/bin/run-as", (1u << 6) | (1u << 7));
    for (int i = 0; i < 40; ++i) tree.Link("/system/bin/tool" + std::to_string(i), "toybox");
    tree.Link("/system/bin/sh", "mksh");
    tree.SetTimes();
    std::printf("  the tree: %d files, %d links, %zu folders, %.0f MiB (random %.0f, half "
                "compressible %.0f, text-like %.0f)\n",
                tree.Files(), tree.Links(), tree.Folders(), MiB(tree.TotalBytes()),
                MiB(written[Bytes::Random]), MiB(written[Bytes::Mixed]), MiB(written[Bytes::Text]));
    std::fflush(stdout);

    const std::string pkg = scratch + "pkg/";
    tolvin::MakeFolderTree(pkg + "META-INF/com/google/android");
    const auto start = Clock::now();
    MakeImage(scratch + "tree", pkg + "system.img", scratch);
    const double imageSeconds = Since(start);
    tolvin::RemoveTree(scratch + "tree");
    source.ImageBytes = FileBytes(pkg + "system.img");
    if (!IsErofs(pkg + "system.img")) Fail("mkfs.erofs made no EROFS image");
    std::printf("  system.img: %.1f MiB (%.0f %% of the %zu MiB asked for), made by mkfs.erofs "
                "-zlz4hc in %.1f s\n",
                MiB(source.ImageBytes), 100.0 * static_cast<double>(source.ImageBytes) / target,
                mib, imageSeconds);
    if (!tolvin::WriteWholeFile(pkg + "META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n") ||
        !tolvin::WriteWholeFile(pkg + "META-INF/com/google/android/update-binary",
                                tolvin::bench::kUpdaterProgram) ||
        !tolvin::WriteWholeFile(pkg + "META-INF/com/google/android/updater-script", kUpdaterScript))
        Fail("cannot write the updater into " + pkg);

    source.Name = "erofs-rom.zip";
    source.Rom = root + source.Name;
    MustRun({"7za", "a", "-tzip", "-mx0", "-spd", "--", source.Rom, "META-INF", "system.img"}, pkg);
    tolvin::RemoveTree(scratch);

    std::mt19937_64 apkRng(7);
    source.Added = root + kAddedName + ".apk";
    tolvin::bench::WriteRandomFile(source.Added, kAddedBytes, apkRng);
    return source;
}

// --- The contenders -------------------------------------------------------------------------

struct Measured {
    double Seconds = 0;
    double CpuSeconds = 0;
    long PeakKiB = 0;
};

double SecondsOf(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs args in folder, its output and errors into log, and adds its processor time and
// largest resident set (of it and of every program it waited for) to m. Returns its exit code.
int RunMeasured(const Args& args, const std::string& folder, int log, Measured& m) {
    const pid_t pid = tolvin::bench::Start(args, folder, log, log, true);
    Watch(pid, kRunLimitSeconds);
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) Fail("cannot wait for " + args.front());
    }
    Unwatch();
    FailWhenStopped();
    if (TimedOut())
        Fail(args.front() + " ran longer than " + std::to_string(kRunLimitSeconds) + " s");
    m.CpuSeconds += SecondsOf(usage.ru_utime) + SecondsOf(usage.ru_stime);
    m.PeakKiB = std::max(m.PeakKiB, usage.ru_maxrss);
    return ExitStatus(status);
}

std::string CommandLine(const Args& args) {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
    return line;
}

// What dump.erofs says of a path of the image: its size, or -1 when the image has no such path.
long long SizeInImage(const std::string& image, const std::string& path) {
    int status = 0;
    const std::string text = OutputOf({"dump.erofs", "--path=" + path, image}, status);
    const size_t file = text.find("File : ");
    const size_t size = text.find("Size: ");
    if (status != 0 || file == std::string::npos || size == std::string::npos) return -1;
    return std::atoll(text.c_str() + size + 6);
}

struct Bench {
    std::string Cli;
    std::string Root;
    Source Rom;
    std::uint64_t PartitionBytes = 0;

    std::string LogPath() const { return Root + "output.txt"; }

    int OpenLog() const {
        const int log = open(LogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log < 0) Fail("cannot write " + LogPath());
        return log;
    }

    [[noreturn]] void Failed(const std::string& who, const Args& args, const std::string& what) const {
        Fail(who + ": " + what + "\n  command: " + CommandLine(args) + "\n  its last lines:" +
             LastLines(ReadSmallFile(LogPath()), 30));
    }

    // A: the job in a fresh workspace, timed until tolvin-cli exits.
    Measured Tolvin() const {
        const std::string folder = Root + "run/";
        const std::string newRom = folder + "ws/NewRom/";
        tolvin::RemoveTree(folder);
        tolvin::MakeFolderTree(folder);
        Args args{Cli, "run", "--workspace", folder + "ws", "--rom", Rom.Rom, "--apk", Rom.Added,
                  "--no-verify-install", "--partition-size",
                  "system=" + std::to_string(PartitionBytes)};
        for (const auto& r : kRemovals) args.insert(args.end(), {"--remove", r});

        const int log = OpenLog();
        Measured m;
        const auto start = Clock::now();
        const int status = RunMeasured(args, folder, log, m);
        m.Seconds = Since(start);
        close(log);
        if (status != 0) Failed("tolvin-cli", args, "exited with " + std::to_string(status));
        if (FileNamesIn(newRom) != std::vector<std::string>{Rom.Name}) {
            std::string found;
            for (const auto& name : FileNamesIn(newRom)) found += " " + name;
            Failed("tolvin-cli", args,
                   "NewRom holds" + (found.empty() ? std::string(" nothing") : found) +
                       " instead of " + Rom.Name);
        }
        CheckOutput(newRom + Rom.Name, folder + "check/", args);
        tolvin::RemoveTree(folder);
        return m;
    }

    // The new package's system.img must be EROFS that fsck.erofs reads to its last byte, with
    // the added application and without the removed ones.
    void CheckOutput(const std::string& output, const std::string& check, const Args& args) const {
        tolvin::MakeFolderTree(check);
        if (tolvin::bench::RunToEnd({"7za", "e", "-y", "-o" + check, "--", output, "system.img"},
                                    check) != 0)
            Failed("tolvin-cli", args, output + " holds no system.img that 7za can take out");
        const std::string image = check + "system.img";
        if (!IsErofs(image)) Failed("tolvin-cli", args, "the new system.img is not EROFS");
        const Args fsck{"fsck.erofs", "--extract", image};
        if (const int status = tolvin::bench::RunToEnd(fsck, check); status != 0)
            Failed("tolvin-cli", args,
                   "fsck.erofs --extract rejects the new system.img (" + std::to_string(status) + ")");
        const std::string added = "/system/app/" + kAddedName + "/" + kAddedName + ".apk";
        if (SizeInImage(image, added) != static_cast<long long>(kAddedBytes))
            Failed("tolvin-cli", args, "the new system.img lacks " + added + " of 4 MiB");
        if (SizeInImage(image, Rom.KeptApk) != static_cast<long long>(Rom.KeptBytes))
            Failed("tolvin-cli", args, "the new system.img lost " + Rom.KeptApk);
        for (const auto& removed : kRemovals) {
            if (SizeInImage(image, removed) >= 0)
                Failed("tolvin-cli", args, "the new system.img still holds " + removed);
        }
        tolvin::RemoveTree(check);
    }

    // B: the image rebuilt by hand with the tools, in a fresh folder, timed from the first
    // program's start to the last one's end.
    Measured ByHand() const {
        const std::string folder = Root + "hand/";
        tolvin::RemoveTree(folder);
        tolvin::MakeFolderTree(folder);
        const std::vector<Args> steps{
            {"7za", "e", "-y", "-o" + folder, "--", Rom.Rom, "system.img"},
            {"fsck.erofs", "--extract=" + folder + "tree", folder + "system.img"},
            {"mkfs.erofs", "--quiet", "-zlz4hc", folder + "new.img", folder + "tree"}};
        const int log = OpenLog();
        Measured m;
        const auto start = Clock::now();
        for (const auto& args : steps) {
            if (const int status = RunMeasured(args, folder, log, m); status != 0) {
                close(log);
                Failed("by hand", args, "exited with " + std::to_string(status));
            }
        }
        m.Seconds = Since(start);
        close(log);
        const std::string image = folder + "new.img";
        const double bytes = static_cast<double>(FileBytes(image));
        const double source = static_cast<double>(Rom.ImageBytes);
        if (!IsErofs(image) || bytes < 0.9 * source || bytes > 1.1 * source)
            Failed("by hand", steps.back(),
                   "the new image is no EROFS image of about the source's size (" +
                       std::to_string(FileBytes(image)) + " bytes)");
        tolvin::RemoveTree(folder);
        return m;
    }
};

struct Series {
    std::vector<Measured> Runs;

    std::vector<double> Times() const {
        std::vector<double> times;
        for (const auto& r : Runs) times.push_back(r.Seconds);
        return times;
    }
    const Measured& Fastest() const {
        return *std::min_element(Runs.begin(), Runs.end(), [](const Measured& a, const Measured& b) {
            return a.Seconds < b.Seconds;
        });
    }
    long PeakKiB() const {
        long peak = 0;
        for (const auto& r : Runs) peak = std::max(peak, r.PeakKiB);
        return peak;
    }
};

void PrintRow(const char* name, const Series& s) {
    const auto times = s.Times();
    std::printf("  %-44s %7.2f %8.2f %7.2f %9.2f %9.1f\n", name, s.Fastest().Seconds,
                Median(times), *std::max_element(times.begin(), times.end()),
                s.Fastest().CpuSeconds, static_cast<double>(s.PeakKiB()) / 1024);
}

void Usage(const char* program) {
    std::fprintf(stderr, "usage: %s TOLVIN_CLI [--mib MIB] [--rounds N]\n", program);
    std::exit(2);
}

int Main(int argc, char** argv) {
    if (argc < 2) Usage(argv[0]);
    size_t mib = 1024;
    int rounds = 5;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mib" && i + 1 < argc) {
            mib = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            Usage(argv[0]);
        }
    }
    // Below 32 MiB the few hundred applications and their companions would be slivers.
    if (mib < 32 || mib > 16384 || rounds < 1) Usage(argv[0]);

    std::printf("Rebuilding an EROFS system image: Tolvin against the tools by hand\n");
    if (geteuid() != 0) {
        std::printf("Skipped: this needs root (the image's owners and labels, and Tolvin's "
                    "rebuild of it); run it as root.\n");
        return 0;
    }
    for (const char* tool : {"mkfs.erofs", "fsck.erofs", "dump.erofs", "7za", "env"}) {
        if (!OnPath(tool)) {
            std::printf("Skipped: %s is not installed (erofs-utils and 7-Zip are needed).\n", tool);
            return 0;
        }
    }

    Bench bench;
    bench.Cli = ProgramPath(argv[1]);
    CatchStops();
    bench.Root = MakeWorkFolder("tolvin-bench-erofs-");
    struct statvfs disk {};
    const std::uint64_t needed = kDiskImages * mib * kMiB;
    if (statvfs(bench.Root.c_str(), &disk) == 0 &&
        static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < needed)
        Fail("needs about " + std::to_string(needed / kMiB / 1024 + 1) + " GiB free below " +
             bench.Root);
    const std::string loadAtStart = LoadAverage();

    if (rounds < 5) std::printf("Only %d rounds: the minimums are rough.\n", rounds);
    std::printf("Generating a package with a system.img of about %zu MiB (EROFS, lz4hc) ...\n",
                mib);
    std::fflush(stdout);
    const auto made = Clock::now();
    bench.Rom = MakeSource(bench.Root, mib);
    FailWhenStopped();
    // Room for the new image to grow into, as a partition has beyond its image.
    bench.PartitionBytes = (bench.Rom.ImageBytes + 64 * kMiB + kMiB - 1) / kMiB * kMiB;
    std::printf("  the package: %.1f MiB, stored; made in %.0f s\n", MiB(FileBytes(bench.Rom.Rom)),
                Since(made));
    std::printf("\nA. tolvin-cli run --no-verify-install --partition-size system=%llu: %s.apk "
                "(4 MiB) added, %s and %s removed, the package written into NewRom/\n",
                static_cast<unsigned long long>(bench.PartitionBytes), kAddedName.c_str(),
                kRemovals[0].c_str(), kRemovals[1].c_str());
    std::printf("B. by hand: 7za e system.img + fsck.erofs --extract + mkfs.erofs -zlz4hc of the "
                "tree, unchanged, nothing checked or packed (labels kept only where fsck.erofs "
                "takes extended attributes out)\n");
    std::printf("%d rounds, alternated, each in a fresh folder\n", rounds);
    std::fflush(stdout);

    Series tolvin, hand;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            if ((i == 0) == (round % 2 == 0)) {
                tolvin.Runs.push_back(bench.Tolvin());
            } else {
                hand.Runs.push_back(bench.ByHand());
            }
        }
        const Measured& a = tolvin.Runs.back();
        const Measured& b = hand.Runs.back();
        std::printf("  round %d of %d (%s first): A %.2f s, peak %.1f MiB; B %.2f s, peak %.1f "
                    "MiB\n",
                    round + 1, rounds, round % 2 == 0 ? "A" : "B", a.Seconds,
                    static_cast<double>(a.PeakKiB) / 1024, b.Seconds,
                    static_cast<double>(b.PeakKiB) / 1024);
        std::fflush(stdout);
    }

    std::printf("\n  %-44s %7s %8s %7s %9s %9s\n", "", "min s", "median s", "max s", "cpu s",
                "peak MiB");
    PrintRow("A. tolvin-cli run (add 1, remove 2, package)", tolvin);
    PrintRow("B. by hand (7za e + fsck.erofs + mkfs.erofs)", hand);
    std::printf("  (cpu s: processor time of the fastest run; peak: the largest resident set of "
                "any of its processes over all rounds)\n");
    std::printf("\n  A/B time (of the minimums):  %.2f\n",
                tolvin.Fastest().Seconds / hand.Fastest().Seconds);
    std::printf("  A/B peak memory:             %.2f\n",
                static_cast<double>(tolvin.PeakKiB()) / static_cast<double>(hand.PeakKiB()));
    std::printf("\nLoad (/proc/loadavg) at start: %s\n                       at end: %s\n",
                loadAtStart.c_str(), LoadAverage().c_str());
    RemoveWorkFolder();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return tolvin::bench::RunBench("tolvin-bench-erofs", Main, argc, argv);
}
