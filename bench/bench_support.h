#pragma once

// What more than one benchmark needs: its way out, starting programs, listing an archive with
// 7za, generated files, the generated stored and block-based ROM packages, and the reference
// job's packages. The helpers throw BenchFailure; RunBench turns that into Fail, the one loud
// failure that also cleans up.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvin::bench {

struct BenchFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// --- The way out ------------------------------------------------------------------------------
// A benchmark keeps all it generates in one work folder and starts the programs it times in a
// process group of their own (Start with ownGroup), so that every way out (a failure, an
// interrupt, a run that hangs) can stop the running program with all it started and leave no
// folder behind.

// Runs main and returns what it returns; an exception it lets out becomes Fail. name (the
// benchmark's program) heads every failure's line.
int RunBench(const char* name, int (*main)(int, char**), int argc, char** argv);

// Makes the work folder in the temporary folder, its name starting with prefix, and points the
// benchmark's settings into it: no update server is asked, so no usage count is timed. Fail and
// RemoveWorkFolder remove it.
std::string MakeWorkFolder(const std::string& prefix);

// Removes the work folder at the benchmark's ordinary end.
void RemoveWorkFolder();

// From here on an interrupt, SIGTERM or SIGHUP ends the watched program's group and is kept
// for FailWhenStopped, and a watched program that outruns its limit is killed. The handlers
// break a wait (no SA_RESTART): every wait here retries on EINTR.
void CatchStops();

// The program started as pid, the leader of its own group, is the one a stop or Fail ends; with
// limitSeconds it is killed when it runs longer, which TimedOut then tells.
void Watch(pid_t pid, unsigned limitSeconds = 0);

// The watched program has ended: nothing is left to stop, its limit is lifted.
void Unwatch();

// Whether the program watched last was killed at its limit.
bool TimedOut();

// Prints what failed (after what the benchmark printed so far), kills the watched program's
// group, removes the work folder and exits with 1.
[[noreturn]] void Fail(const std::string& what);

// Fail, when a stop signal came.
void FailWhenStopped();

// --- Programs, archives and generated files -----------------------------------------------------

using Args = std::vector<std::string>;
// File entries of an archive (folders left out) and their sizes.
using Entries = std::map<std::string, unsigned long long>;

inline constexpr std::size_t kMiB = 1024 * 1024;

// Starts args[0] (found on PATH) in folder. Its standard output goes to outputFd (or to
// /dev/null when negative), its errors to errorFd (likewise). With ownGroup it gets a process
// group of its own, so it and every program it starts can be stopped together; the caller
// then passes on the terminal's interrupt itself.
pid_t Start(const Args& args, const std::string& folder, int outputFd, int errorFd = -1,
            bool ownGroup = false);

// The full path of the program a benchmark was given, or a BenchFailure naming it.
std::string ProgramPath(const std::string& given);

// The exit code, or -1 when the program did not exit by itself.
int ExitStatus(int status);

// Runs args[0] in folder until it ends (its output thrown away); returns its exit code.
int RunToEnd(const Args& args, const std::string& folder);

// RunToEnd, or a BenchFailure when the program does not exit with 0.
void MustRun(const Args& args, const std::string& folder);

// Runs args[0] until it ends and returns what it wrote to its standard output (its errors are
// thrown away); status is its exit code.
std::string OutputOf(const Args& args, int& status);

// The file entries of an archive as 7za lists them.
Entries ListEntries(const std::string& archive);

// The machine's load as /proc/loadavg gives it, to print beside the figures it may skew.
std::string LoadAverage();

void WriteRandomFile(const std::string& path, std::size_t bytes, std::mt19937_64& rng);

// Text of lines like build.prop's: it compresses, as much of a real system partition does.
void WriteTextFile(const std::string& path, std::size_t bytes, std::mt19937_64& rng);

// A small file's text, or "" when it cannot be read.
std::string ReadSmallFile(const std::string& path);

// The last count lines of text, to show what a failing program said last.
std::string LastLines(const std::string& text, int count);

// Regular files directly in folder (which ends in '/'), by name, sorted.
std::vector<std::string> FileNamesIn(const std::string& folder);

double Median(std::vector<double> times);

// What differs between two listings, a line for each name (at most about 2000 characters);
// empty when they are the same.
std::string EntryDifferences(const Entries& expected, const Entries& found);

// The update-binary of a package the install proof can emulate: an interpreter's first bytes
// (recovery's own updater is a program, not a script); a "#!" file would be a shell installer
// that runs programs of its own, which the proof cannot follow.
extern const std::string kUpdaterProgram;

// A stored (uncompressed) package of random data, mib MiB in the given number of entries: the
// archiver's work is then copying, as with real ROM packages whose content is already
// compressed. META-INF holds MANIFEST.MF and, withScript, kUpdaterProgram as update-binary and
// an updater-script that mounts the system, extracts system/ into it, sets owner, modes and
// label as a real one does, and unmounts; every third entry is a library; of the
// applications, every other one has an .odex beside it. scratch is a folder the package's
// tree is built in and removed from again.
void MakeStoredRom(const std::string& rom, const std::string& scratch, std::size_t mib, int entries,
                   std::uint64_t seed, bool withScript);

// The rebuild benchmark's ROM: a stored ROM whose data depend on its size alone, as in earlier
// runs (the scripts take nothing from the random data).
void MakeReferenceRom(const std::string& rom, const std::string& scratch, std::size_t mib,
                      int entries, bool withScript);

// The data of a full block-based update of a system partition of mib MiB, about half full:
// applications of random bytes and of text (every fourth), build.prop and the file contexts,
// made into an ext4 image with mke2fs and turned into system.transfer.list and
// system.new.dat.br (brotli) in folder, which write the whole partition. The applications are
// /system/app/App<seed>_<i>/App<seed>_<i>.apk. scratch holds the tree and the image meanwhile.
void MakeSystemPartitionData(const std::string& folder, const std::string& scratch,
                             std::size_t mib, std::uint64_t seed);

// A block-based ROM package of that partition: META-INF/MANIFEST.MF, the given update-binary and
// updater-script, system.transfer.list, system.new.dat.br and an empty system.patch.dat, stored.
void MakeBlockRom(const std::string& rom, const std::string& scratch, std::size_t mib,
                  std::uint64_t seed, const std::string& updateBinary,
                  const std::string& updaterScript);

// The reference job: five applications of 4 MiB added, three applications removed with their
// .odex (entries 1, 4 and 7 of a stored ROM).
inline constexpr std::size_t kReferencePackageBytes = 4 * kMiB;
inline constexpr int kReferencePackages = 5;

// An application's .odex companion.
std::string Odex(const std::string& apk);

// Where a package lands in a file-based ROM: applications in system/app, anything else in
// system/lib.
std::string EntryFor(const std::string& package);

// One job: what goes in, what comes out.
struct Job {
    std::vector<std::string> Packages;
    std::vector<std::string> Removals;

    // The listing a file-based ROM's output must have, of all packages kReferencePackageBytes.
    Entries Expected(const Entries& source) const;
    // The removed entries with their .odex, as the archiver is told them.
    std::vector<std::string> RemovedNames() const;
};

// Writes the reference job's applications (Added0.apk ... of random bytes) into folder, which
// must exist, and returns the reference job with them.
Job MakeReferenceJob(const std::string& folder);

}  // namespace tolvin::bench
