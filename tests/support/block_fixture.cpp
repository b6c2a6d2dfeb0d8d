/*
 * Builds ext4 images, transfer-list packages, sparse images and ROM zips for the tests, and reads
 * the results back. Images come from mke2fs and are read with debugfs, e2fsck and dd, while the
 * transfer lists are written and unpacked by the engine's own block code. MakeTransferListRom
 * chains the steps from files to image to package to zip, and InstallSystemFromRom goes the
 * opposite way, from zip to image. A setup step that cannot be done throws std::runtime_error, but
 * RunTool, CheckImage and UnpackFiles hand the tool's or the engine's verdict back to the caller.
 */
#include "tests/support/block_fixture.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <regex>
#include <stdexcept>

#include "engine/image/block_image.h"
#include "engine/os/file_ops.h"
#include "engine/os/process_runner.h"
#include "engine/os/workspace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin::testing {

// A non-zero exit code is returned, not thrown; only a program that did not start throws. The text
// is handed to output before that test, so the caller's string is replaced in both cases.
int RunTool(const std::string& program, const std::vector<std::string>& args, std::string* output) {
    RunRequest run;
    run.Program = program;
    run.Arguments = args;
    std::string captured;
    run.OnStdout = [&captured](std::string_view bytes) { captured.append(bytes); };
    const RunResult result = RunAndWait(run);
    if (output) *output = std::move(captured);
    if (!result.Started) throw std::runtime_error("cannot start " + program);
    return result.ExitCode;
}

// The first folder with an executable of that name wins. When none has it the bare name comes
// back, so a missing tool shows up when it is run and not here.
std::string SystemTool(const std::string& name) {
    for (const std::string folder : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        if (::access((folder + name).c_str(), X_OK) == 0) return folder + name;
    }
    return name;
}

// One draw of the generator per byte, of which the low 8 bits are kept. The C++ standard fixes the
// sequence of mt19937_64, so a seed gives the same bytes with any standard library.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng() & 0xff);
    return bytes;
}

std::string SystemFileContexts() {
    return "/system(/.*)?  u:object_r:system_file:s0\n"
           "/system/lib(/.*)?  u:object_r:system_lib_file:s0\n";
}

// Whatever already lies under treeRoot goes into the image too, as mke2fs copies the whole folder.
// The paths in files carry no leading slash, since one is put in here.
void MakeExt4Image(const std::string& treeRoot, const std::map<std::string, std::string>& files,
                   const std::string& image, int sizeMiB,
                   const std::vector<std::string>& extraOptions) {
    MakeFolderTree(treeRoot);
    for (const auto& [path, content] : files) {
        const std::string full = treeRoot + "/" + path;
        // Cuts at the last slash: "app/Calc/Calc.apk" makes treeRoot/app/Calc, and "build.prop"
        // gives treeRoot itself.
        MakeFolderTree(full.substr(0, full.rfind('/')));
        WriteFile(full, content);
    }
    // -F keeps mke2fs from asking questions about a target that is a plain file and not a device.
    // The image path and the size ("24M") are positional, so they come after the options.
    std::vector<std::string> args{"-q", "-F", "-t", "ext4", "-b", "4096", "-d", treeRoot};
    args.insert(args.end(), extraOptions.begin(), extraOptions.end());
    args.push_back(image);
    args.push_back(std::to_string(sizeMiB) + "M");
    if (RunTool(SystemTool("mke2fs"), args) != 0) throw std::runtime_error("mke2fs failed");
}

void MakeBlockPackage(const std::string& image, const std::string& folder, int version, bool brotli,
                      bool withPatch, const std::string& partition) {
    MakeFolderTree(folder);
    // Rounds up so that a partial last block counts: with 4096-byte blocks, 8193 bytes give 3.
    const std::uint64_t blocks =
        (std::filesystem::file_size(image) + block::kBlockSize - 1) / block::kBlockSize;
    // The source list holds a single Erase over the half-open range from 0 to blocks. It has to
    // outlive the WriteBackImage call, because the request only points to it.
    block::TransferList whole;
    whole.Version = version;
    whole.Commands.push_back({block::TransferCommandKind::Erase, block::RangeSet({{0, blocks}})});
    block::WriteBackRequest request;
    request.ImagePath = image;
    request.Source = &whole;
    request.ListPath = folder + "/" + partition + ".transfer.list";
    // The request has no field for compression, so the ".br" ending is all that carries the
    // choice. InstallSystemFromRom looks for the same two names in the zip.
    request.DataPath = folder + "/" + partition + (brotli ? ".new.dat.br" : ".new.dat");
    if (block::WriteBackImage(request).Status != block::ImageStatus::Ok) {
        throw std::runtime_error("cannot make a package of " + image);
    }
    if (withPatch) WriteFile(folder + "/" + partition + ".patch.dat", "");
}

// The braces join the output of every dd into one stream, so the hash covers the ranges end to end
// and their order matters. A range from 2 to 5 becomes skip=2 count=3, its end being exclusive.
std::string ShellSha1(const std::string& image, const block::RangeSet& ranges) {
    std::string script = "{";
    for (const auto& range : ranges.Ranges()) {
        script += " dd if=\"$1\" bs=4096 skip=" + std::to_string(range.Begin) +
                  " count=" + std::to_string(range.Size()) + " status=none;";
    }
    script += " } | sha1sum | cut -c1-40";
    std::string out;
    // The image path is passed as $1 (the "sh" before it is $0) and not pasted into the script, so
    // spaces or quotes in it do no harm.
    const RunResult run =
        RunAndWait(RunRequest{.Program = "sh",
                              .Arguments = {"-c", script, "sh", image},
                              .OnStdout = [&out](std::string_view bytes) { out += bytes; }});
    if (!run.Succeeded() || out.size() < 40) throw std::runtime_error("dd | sha1sum failed");
    return out.substr(0, 40);
}

block::TransferList ReadTransferList(const std::string& path) {
    auto parsed = block::ParseTransferList(ReadFile(path));
    if (!parsed.Ok()) throw std::runtime_error("no usable transfer list in " + path);
    return std::move(parsed.List);
}

// Throws when the data file cannot be opened or the list does not parse; a failure of the
// unpacking itself comes back in the result's Status.
block::UnpackResult UnpackFiles(const std::string& listPath, const std::string& dataPath,
                                const std::string& imagePath, std::uint64_t minBlocks,
                                StopSignal* stop) {
    auto source = block::OpenDataSource(dataPath);
    if (!source) throw std::runtime_error("cannot open " + dataPath);
    block::PartitionBound bound;
    bound.MinBlocks = minBlocks;
    return block::UnpackImage(ReadTransferList(listPath), *source, imagePath, bound, stop);
}

// The child leaves through _exit, so the parent's exit handlers and unflushed stdio buffers are
// not run a second time. Code 125 means the limit could not be set and 124 that work threw, so
// work should keep off those two values if the test must tell them apart.
ChildEnd RunWithFileSizeLimit(std::uint64_t fileSizeLimit, unsigned seconds,
                              const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
        ::signal(SIGXFSZ, SIG_IGN);
        ::alarm(seconds);
        int code = 124;
        try {
            // Only the low 8 bits survive as an exit code: a return of 256 would read as 0.
            code = work();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    // A signal caught by the parent interrupts waitpid, so the wait is taken up again; otherwise
    // status would be read before the child had ended.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildEnd end;
    // A child ended by a signal, such as SIGALRM when its time runs out, keeps Code at -1 and has
    // the signal's number in Signal.
    end.Exited = WIFEXITED(status);
    if (end.Exited) end.Code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.Signal = WTERMSIG(status);
    return end;
}

SmallTmpfs::SmallTmpfs(const std::string& folder, std::uint64_t bytes) : folder_(folder) {
    MakeFolderTree(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    // Mounting needs privileges that a test run may lack. A refusal does not throw but leaves
    // mounted_ false, and the destructor then unmounts nothing.
    mounted_ =
        ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
    // MNT_DETACH takes the mount out of the folder even while a file on it is still open, where a
    // plain unmount would fail as busy.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

std::uint64_t AllocatedBytes(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path);
    // st_blocks counts units of 512 bytes whatever the file system's block size: one 4096-byte
    // block shows as 8.
    return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

// Block counts and data go in as given, with no check that they agree, so a test can build an
// image that contradicts itself.
std::string SparseImageBytes(std::uint32_t totalBlocks, const std::vector<SparseChunk>& chunks) {
    std::string bytes;
    // Writes the low byte first by shifting, so the result does not depend on the host's byte
    // order: 0xED26FF3A comes out as 3A FF 26 ED.
    auto le16 = [&](std::uint32_t v) {
        bytes += static_cast<char>(v & 0xff);
        bytes += static_cast<char>(v >> 8 & 0xff);
    };
    auto le32 = [&](std::uint32_t v) {
        le16(v & 0xffff);
        le16(v >> 16);
    };
    le32(0xED26FF3A);
    le16(1);   // major version
    le16(0);   // minor version
    le16(28);  // file header bytes
    le16(12);  // chunk header bytes
    le32(4096);
    le32(totalBlocks);
    le32(static_cast<std::uint32_t>(chunks.size()));
    le32(0);  // checksum, unused
    for (const auto& chunk : chunks) {
        le16(chunk.Type);
        le16(0);
        le32(chunk.Blocks);
        // A chunk's size field counts its own 12-byte header: one raw block gives 4108, and a
        // chunk without data gives 12.
        le32(static_cast<std::uint32_t>(12 + chunk.Data.size()));
        bytes += chunk.Data;
    }
    return bytes;
}

// The exit code is dropped, so callers judge a request by the text it printed.
std::string Debugfs(const std::string& image, const std::string& request, bool writable) {
    std::string out;
    std::vector<std::string> args{"-R", request, image};
    if (writable) args.insert(args.begin(), "-w");
    RunTool(SystemTool("debugfs"), args, &out);
    return out;
}

InodeFacts StatInImage(const std::string& image, const std::string& path) {
    InodeFacts facts;
    const std::string stat = Debugfs(image, "stat \"" + path + "\"");
    std::smatch m;
    // Without a Type and Mode in the output the path counts as absent, and the other fields keep
    // their defaults, with both ids at -1.
    if (!std::regex_search(stat, m, std::regex(R"(Type: (\w+)\s+Mode:\s+(\d+))"))) return facts;
    facts.Found = true;
    facts.Type = m[1];
    facts.Mode = m[2];
    if (std::regex_search(stat, m, std::regex(R"(User:\s+(\d+)\s+Group:\s+(\d+))"))) {
        facts.Uid = std::stoi(m[1]);
        facts.Gid = std::stoi(m[2]);
    }
    // ea_get -f writes the raw value to a file: the only form that shows the NUL.
    const std::string scratch = MakeUniqueFolder(PlatformTempFolder(), "tolvin-ea-");
    Debugfs(image, "ea_get -f " + scratch + "value \"" + path + "\" security.selinux");
    facts.Label = ReadFile(scratch + "value");
    RemoveTree(scratch);
    return facts;
}

// -f checks even a file system marked clean, and -n opens it read-only and answers no to each
// repair, so the image stays as it was.
int CheckImage(const std::string& image) {
    return RunTool(SystemTool("e2fsck"), {"-fn", image});
}

std::map<std::string, std::string> UpdaterEntries() {
    // An interpreter's first bytes: recovery's own updater runs the script.
    return {{"META-INF/com/google/android/update-binary", std::string("\x7f") + "ELF updater stand-in\n"},
            {"META-INF/com/google/android/updater-script",
             "block_image_update(\"/dev/block/by-name/system\", "
             "package_extract_file(\"system.transfer.list\"), \"system.new.dat.br\", "
             "\"system.patch.dat\");\n"}};
}

// Starts from UpdaterEntries to share its update-binary; only the script is replaced.
std::map<std::string, std::string> ImageUpdaterEntries() {
    auto entries = UpdaterEntries();
    entries["META-INF/com/google/android/updater-script"] =
        "package_extract_file(\"system.img\", \"/dev/block/bootdevice/by-name/system\");\n"
        "package_extract_file(\"boot.img\", \"/dev/block/bootdevice/by-name/boot\");\n";
    return entries;
}

std::string MakeTransferListRom(const std::string& zipPath,
                                const std::map<std::string, std::string>& systemFiles,
                                std::map<std::string, std::string> extraEntries, int version,
                                bool brotli) {
    TempDir scratch;
    MakeExt4Image(scratch.Path() + "tree", systemFiles, scratch.Path() + "system.img", 24);
    MakeBlockPackage(scratch.Path() + "system.img", scratch.Path() + "pkg", version, brotli);
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Path() + "pkg")) {
        // Assignment lets the generated package files win over extraEntries of the same name. The
        // updater entries below go in with emplace, which keeps what is there, so a caller can
        // supply its own updater-script.
        extraEntries[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    for (auto& [name, content] : UpdaterEntries()) extraEntries.emplace(name, content);
    return MakeRom(zipPath, extraEntries);
}

void InstallSystemFromRom(const std::string& zipPath, const std::string& imagePath) {
    TempDir scratch;
    const auto entries = ZipEntries(zipPath);
    const bool brotli =
        std::find(entries.begin(), entries.end(), "system.new.dat.br") != entries.end();
    // The data file keeps its name from the zip, because UnpackFiles is told nothing but the path
    // and the ending marks brotli data.
    const std::string dataName = brotli ? "system.new.dat.br" : "system.new.dat";
    WriteFile(scratch.Path() + "system.transfer.list",
              ZipEntryContent(zipPath, "system.transfer.list"));
    WriteFile(scratch.Path() + dataName, ZipEntryContent(zipPath, dataName));
    if (UnpackFiles(scratch.Path() + "system.transfer.list", scratch.Path() + dataName, imagePath)
            .Status != block::ImageStatus::Ok) {
        throw std::runtime_error("cannot unpack the system of " + zipPath);
    }
}

}  // namespace tolvin::testing
