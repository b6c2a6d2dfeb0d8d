#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/image/block_image.h"
#include "engine/image/transfer_list.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::testing {

// Runs a program from an argument vector and returns its exit code; its stdout (and, when
// output is given, its text) is captured through a file in the system's temporary folder.
int RunTool(const std::string& program, const std::vector<std::string>& args,
            std::string* output = nullptr);

// A system tool from /usr/sbin or /sbin, where Debian keeps the e2fsprogs.
std::string SystemTool(const std::string& name);

// size bytes of seeded random data: incompressible, and the same in every run.
std::string RandomBytes(std::size_t size, unsigned seed);

// The plat_file_contexts lines that label the system partition's files and its libraries.
std::string SystemFileContexts();

// Writes files (path below root -> content) and creates an ext4 image of sizeMiB from them
// with mke2fs -d, 4096-byte blocks. extraOptions go to mke2fs before the image path.
void MakeExt4Image(const std::string& treeRoot, const std::map<std::string, std::string>& files,
                   const std::string& image, int sizeMiB,
                   const std::vector<std::string>& extraOptions = {});

// Turns an image into a full transfer-list package of the given version in folder:
// <partition>.transfer.list and <partition>.new.dat(.br), erasing the whole partition first
// as the OTA tools do. An empty <partition>.patch.dat goes with it when withPatch is true.
void MakeBlockPackage(const std::string& image, const std::string& folder, int version, bool brotli,
                      bool withPatch = true, const std::string& partition = "system");

// What a shell on the device computes for range_sha1: the real dd of each range in turn, in
// their order, into the real sha1sum. Lower-case hex.
std::string ShellSha1(const std::string& image, const block::RangeSet& ranges);

// The transfer list at path; throws when it does not parse.
block::TransferList ReadTransferList(const std::string& path);

// Unpacks the image a transfer list file and its data file (brotli when named ".br") stand
// for, as recovery would; the outcome is the caller's to judge.
block::UnpackResult UnpackFiles(const std::string& listPath, const std::string& dataPath,
                                const std::string& imagePath, std::uint64_t minBlocks = 0,
                                StopSignal* stop = nullptr);

// How a child process ended: its exit code, or the signal that ended it.
struct ChildEnd {
    bool Exited = false;
    int Code = -1;
    int Signal = 0;
};

// Runs work in a child process and hands back its value as the exit code (0 to 255). No file
// the child writes may grow past fileSizeLimit bytes: such a write fails with EFBIG (the signal
// for it is ignored), so work that would fill the disk if it went wrong cannot. The child is
// killed after seconds, a bound on a hang, not a measure.
ChildEnd RunWithFileSizeLimit(std::uint64_t fileSizeLimit, unsigned seconds,
                              const std::function<int()>& work);

// A tmpfs of the given size mounted on folder (created if need be) while the object lives,
// where the system lets the test mount one; Mounted() says whether it did. Declared after the
// TempDir that holds folder, so that it goes first.
class SmallTmpfs {
public:
    SmallTmpfs(const std::string& folder, std::uint64_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool Mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

// The bytes a file takes on disk, as against its length: small for a file of holes.
std::uint64_t AllocatedBytes(const std::string& path);

// An Android sparse image of 4096-byte blocks, made by hand to say what no tool would write.
struct SparseChunk {
    std::uint16_t Type = 0xCAC1;  // raw; 0xCAC2 fill, 0xCAC3 don't care
    std::uint32_t Blocks = 0;
    std::string Data;  // raw: the blocks' bytes; fill: the 4-byte word
};
std::string SparseImageBytes(std::uint32_t totalBlocks, const std::vector<SparseChunk>& chunks);

// debugfs [-w] -R "<request>" image; its stdout.
std::string Debugfs(const std::string& image, const std::string& request, bool writable = false);

// Owner, mode and label of a path in an image, read back with debugfs.
struct InodeFacts {
    bool Found = false;
    int Uid = -1;
    int Gid = -1;
    std::string Mode;   // as debugfs prints it, e.g. "0644"
    std::string Type;   // "regular", "directory"
    std::string Label;  // security.selinux as stored, NUL included
};
InodeFacts StatInImage(const std::string& image, const std::string& path);

// e2fsck -fn: 0 when the file system is clean.
int CheckImage(const std::string& image);

// The update-binary and updater-script entries every flashable package carries.
std::map<std::string, std::string> UpdaterEntries();
// The same for a package that carries its system partition as a plain image, written whole.
std::map<std::string, std::string> ImageUpdaterEntries();

// A block-based ROM package made with the real tools: an ext4 system image of the files
// (mke2fs -d, 24 MiB) as a full transfer list with brotli data, the updater entries, the
// manifest, and extraEntries. Returns zipPath.
std::string MakeTransferListRom(const std::string& zipPath,
                                const std::map<std::string, std::string>& systemFiles,
                                std::map<std::string, std::string> extraEntries = {},
                                int version = 4, bool brotli = true);

// Installs a package's system partition as recovery would: its transfer list and data taken
// out of the zip with 7za and unpacked into imagePath.
void InstallSystemFromRom(const std::string& zipPath, const std::string& imagePath);

}  // namespace tolvin::testing
