#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvin {

class StopSignal;

// Copies look at a stop at least this often, so stopping never waits for a large file.
inline constexpr std::size_t kCopyChunkBytes = 4 * 1024 * 1024;

// The file's whole size, 0 when it cannot be opened. The engine's test that a file exists:
// an empty file counts as absent. Never cut to 32 bits: a file of exactly 4 GiB would read
// as empty and so as absent.
std::uint64_t GetFileSizeOrZero(const std::string& path);

bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);
bool IsRegularFile(const std::string& path);
// True when both paths name one existing file (the same device and inode).
bool SameFile(const std::string& a, const std::string& b);
bool MakeFolder(const std::string& path);

// What PrepareOwnFolder found.
enum class OwnFolderState { Ready, IsLink, NotAFolder, CannotCreate };
// Makes folder when it is missing. An existing one is used only when it is a real folder:
// a link (even to a folder) is never followed, so the program can never be steered into
// creating or deleting files somewhere else.
OwnFolderState PrepareOwnFolder(const std::string& path);
// Removes path when it is a regular file (a link, folder or anything else stays).
bool RemoveOwnWorkFile(const std::string& path);
// Creates path and every missing folder above it.
bool MakeFolderTree(const std::string& path);
// Writes text as a new file at path; fails when anything is there already, so a link planted
// at path is never followed.
bool WriteWholeFile(const std::string& path, std::string_view text);
// Writes text as the file at path, replacing what is there: through a new file beside it
// renamed over it, so that only a whole file is ever found there.
bool ReplaceWholeFile(const std::string& path, std::string_view text);
bool RemoveEmptyFolder(const std::string& path);
bool RemoveFile(const std::string& path);
// Removes a folder and everything below it; symbolic links are removed, never followed.
void RemoveTree(const std::string& path);
// Copies source to target, replacing target. Goes through a temporary file beside target
// so a failed or stopped copy never leaves a truncated target behind.
bool CopyFileReplacing(const std::string& source, const std::string& target,
                       StopSignal* stop = nullptr);
// Copies source into target (created or truncated); on failure or a stop, target is removed.
// A stop is looked at before every piece of at most kCopyChunkBytes.
bool CopyFileTo(const std::string& source, const std::string& target, StopSignal* stop = nullptr);
// Makes target a tree of the same folders as source whose files are hard links to source's
// (copies where the file system cannot link), so one staged tree serves several ROMs, each
// free to add to and take from its own. False when any file is missing in target.
bool LinkTree(const std::string& source, const std::string& target, StopSignal* stop = nullptr);
// A hidden name in target's folder for building target before it is renamed into place.
// Unique within this process; the owner tag keeps two programs apart.
std::string TemporaryNameBeside(const std::string& target);
// Renames, replacing an existing target atomically.
bool RenameReplacing(const std::string& from, const std::string& to);
// True when a file can be created in folder: tried for real, since permission bits alone do
// not tell for read-only mounts or the super-user.
bool CanCreateFilesIn(const std::string& folder);
// Creates a fresh uniquely named folder inside parent (which must exist) and returns its
// path with "/" appended, or "" when it cannot.
std::string MakeUniqueFolder(const std::string& parent, const std::string& prefix);

}  // namespace tolvin
