#pragma once

// What more than one benchmark needs: starting programs, listing an archive with 7za, and the
// generated stored ROM packages of random data. Everything here throws BenchFailure; each
// benchmark turns that into its own loud failure and cleans up its work folder.
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvin::bench {

struct BenchFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

// The exit code, or -1 when the program did not exit by itself.
int ExitStatus(int status);

// The file entries of an archive as 7za lists them.
Entries ListEntries(const std::string& archive);

// The machine's load as /proc/loadavg gives it, to print beside the figures it may skew.
std::string LoadAverage();

void WriteRandomFile(const std::string& path, std::size_t bytes, std::mt19937_64& rng);

// A stored (uncompressed) package of random data, mib MiB in the given number of entries: the
// archiver's work is then copying, as with real ROM packages whose content is already
// compressed. META-INF holds MANIFEST.MF and, withScript, an updater-script that extracts
// system/ as a flashable package's does; every third entry is a library; of the
// applications, every other one has an .odex beside it. scratch is a folder the package's
// tree is built in and removed from again.
void MakeStoredRom(const std::string& rom, const std::string& scratch, std::size_t mib, int entries,
                   std::uint64_t seed, bool withScript);

}  // namespace tolvin::bench
