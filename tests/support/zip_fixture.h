#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/os/stop_signal.h"
#include "engine/os/workspace.h"

namespace tolvin::testing {

// Builds a real zip package with the real 7za: entries (archive path -> content) are
// written below a scratch folder and added with their relative paths; a path ending in "/"
// is an empty folder. Returns the path.
std::string MakeZip(const std::string& zipPath, const std::map<std::string, std::string>& entries);

// The same with the manifest entry META-INF/MANIFEST.MF added: a supported ROM package.
std::string MakeRom(const std::string& zipPath, std::map<std::string, std::string> entries);

// The entry names (files only, not folders) of a zip, as 7za lists them (technical listing).
std::vector<std::string> ZipEntries(const std::string& zipPath);

// The content of one entry, extracted with 7za to stdout.
std::string ZipEntryContent(const std::string& zipPath, const std::string& entry);

// Gives a zip made by MakeZip the archive comment comment (at most 65,535 bytes). Returns
// the path.
std::string SetZipComment(const std::string& zipPath, const std::string& comment);

// A workspace whose program folder is root and whose archiver is the real 7za.
Workspace RealWorkspace(const std::string& root);

// Writes an executable shell script at path that stands in for the archiver: it records its
// arguments (one per line, then a line "--end--") to path + ".calls" and exits with the code
// given for the first argument (the command letter), running the real 7za first when
// passThrough is true.
std::string MakeFakeArchiver(const std::string& path, const std::map<std::string, int>& exitCodes,
                             bool passThrough);

// Writes an executable stand-in for the archiver for stopping work in the middle of a run.
// For the given command letter it writes its process id to startedMarker and then waits until
// releaseFile exists (for good when releaseFile is empty; a stop kills it) before handing over
// to the real 7za; with leaveUpdateTemp it first creates "<package>.tmp" beside the package
// named after "--", as a long 7-Zip update does. With onlyFor, only a run one of whose arguments
// holds that text stalls (one ROM of a batch). Every other command runs the real 7za.
std::string MakeStallingArchiver(const std::string& path, const std::string& command,
                                 const std::string& startedMarker,
                                 const std::string& releaseFile = {}, bool leaveUpdateTemp = false,
                                 const std::string& onlyFor = {});

// Requests a stop as soon as path exists (a stalling archiver's startedMarker), from a thread
// of its own that ends when the object goes.
class StopWhenCreated {
public:
    StopWhenCreated(std::string path, StopSignal& stop);
    ~StopWhenCreated();
    StopWhenCreated(const StopWhenCreated&) = delete;
    StopWhenCreated& operator=(const StopWhenCreated&) = delete;

private:
    std::atomic<bool> gone_{false};
    std::thread watcher_;
};

// Writes folder + "7za": an archiver stand-in whose n-th package update prints "40%" the way
// 7-Zip does with -bsp1, writes its process id to folder + "running<n>", then waits until
// folder + "release<n>" exists before the real 7za does the work. Every other command is the
// real 7za. folder (ending with "/") is made when missing. Returns the stand-in's path.
std::string MakeProgressPausingArchiver(const std::string& folder);

// Writes folder + "7za": an archiver stand-in that does every run with the real 7za and then,
// after a run that writes a new package (the "-up…!<package>" switch), replaces entry in that
// package with bytes: a rebuild that damages a file it was never asked to touch. Keep bytes
// as long as the entry's content to pass every check that looks at sizes only.
std::string MakeDamagingArchiver(const std::string& folder, const std::string& entry,
                                 const std::string& bytes);

}  // namespace tolvin::testing
