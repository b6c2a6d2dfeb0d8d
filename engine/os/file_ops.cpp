/*
 * File operations for work folders, staged trees and packages, built directly on POSIX calls.
 * Results come back as values, and a failure is told by false, 0 or an empty string. Files that
 * must appear whole are first written under a name from TemporaryNameBeside and then renamed into
 * place, which stays on one file system because both names share a folder. New files are opened
 * with O_EXCL, so an existing name is an error and not something to overwrite. Tree operations
 * list a folder completely before they change it, and long copies poll the stop signal between
 * pieces.
 */
#include "engine/os/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/os/fd_io.h"
#include "engine/os/owner_tag.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/os/text_encoding.h"

namespace tolvin {

namespace {

struct DirEntry {
    std::string Name;
    bool IsFolder;
};

// A folder that cannot be opened gives the same empty list as an empty one.
std::vector<DirEntry> ListFolder(const std::string& folder) {
    std::vector<DirEntry> entries;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return entries;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        // lstat reports a link to a folder as a link, so it is listed as no folder and RemoveTree
        // unlinks it instead of going into it. An entry that lstat can't read is treated the same
        // way.
        bool isFolder = lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        entries.push_back({name, isFolder});
    }
    closedir(dir);
    return entries;
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::uint64_t GetFileSizeOrZero(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer that never comes.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat info {};
    std::uint64_t size = 0;
    // Asked of the open descriptor, so kind and size belong to one file even if the path is
    // replaced meanwhile. Folders, FIFOs and devices read as 0.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        size = static_cast<std::uint64_t>(info.st_size);
    }
    ::close(fd);
    return size;
}

bool PathExists(const std::string& path) {
    struct stat info {};
    // lstat looks at the name itself, so a link whose target is missing still exists here, while
    // IsFolder and IsRegularFile follow links and say false for it.
    return lstat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool MakeFolder(const std::string& path) {
    // Whatever already has the name counts as success; PrepareOwnFolder is the one that looks at
    // its kind.
    return ::mkdir(WithoutTrailingSlash(path).c_str(), 0755) == 0 || errno == EEXIST;
}

OwnFolderState PrepareOwnFolder(const std::string& path) {
    // The slash has to go: with "Temp/" lstat would follow a link named Temp and report the folder
    // behind it.
    const std::string folder = WithoutTrailingSlash(path);
    if (::mkdir(folder.c_str(), 0755) == 0) return OwnFolderState::Ready;
    // Saved now because the lstat below may overwrite errno.
    const int error = errno;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return OwnFolderState::CannotCreate;
    if (S_ISLNK(info.st_mode)) return OwnFolderState::IsLink;
    if (!S_ISDIR(info.st_mode)) return OwnFolderState::NotAFolder;
    return error == EEXIST ? OwnFolderState::Ready : OwnFolderState::CannotCreate;
}

bool RemoveOwnWorkFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::unlink(path.c_str()) == 0;
}

bool MakeFolderTree(const std::string& path) {
    const std::string full = WithoutTrailingSlash(path);
    // The search starts at 1 to skip a leading slash: "/a/b/c" makes "/a", then "/a/b", and the
    // last call makes the whole path. Results in the loop are ignored, since a missing parent
    // makes that last call fail.
    for (size_t slash = full.find('/', 1); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
        MakeFolder(full.substr(0, slash));
    }
    return MakeFolder(full);
}

bool WriteWholeFile(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = block::WriteAllAt(fd, text.data(), text.size(), 0);
    // close comes first in the expression so that it runs after a failed write too. A failure here
    // leaves the partial file in place; ReplaceWholeFile removes its own.
    return ::close(fd) == 0 && written;
}

bool ReplaceWholeFile(const std::string& path, std::string_view text) {
    const std::string partial = TemporaryNameBeside(path);
    if (WriteWholeFile(partial, text) && RenameReplacing(partial, path)) return true;
    RemoveFile(partial);
    return false;
}

bool RemoveEmptyFolder(const std::string& path) {
    return ::rmdir(WithoutTrailingSlash(path).c_str()) == 0;
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

void RemoveTree(const std::string& path) {
    const std::string base = WithoutTrailingSlash(path);
    // Contents go before the folder because rmdir takes only an empty one. Failures are not
    // reported: what can't be removed stays, and so do the folders above it.
    for (const auto& entry : ListFolder(base)) {
        const std::string child = base + "/" + entry.Name;
        if (entry.IsFolder) {
            RemoveTree(child);
        } else {
            ::unlink(child.c_str());
        }
    }
    ::rmdir(base.c_str());
}

// Linked files share their bytes with the source, so a change must replace the file in target and
// not write into it, or it shows in each tree linked to it. A file that fails doesn't end the
// work; a stop does, leaving what was made so far for the caller to remove.
bool LinkTree(const std::string& source, const std::string& target, StopSignal* stop) {
    const std::string from = WithoutTrailingSlash(source);
    const std::string to = WithoutTrailingSlash(target);
    if (!IsFolder(to) && !MakeFolder(to)) return false;
    bool complete = true;
    for (const auto& entry : ListFolder(from)) {
        if (stop && stop->StopRequested()) return false;
        const std::string child = from + "/" + entry.Name;
        const std::string made = to + "/" + entry.Name;
        if (entry.IsFolder) {
            // The call stands left of && so that it still runs once complete is false.
            complete = LinkTree(child, made, stop) && complete;
        } else if (::link(child.c_str(), made.c_str()) != 0) {
            complete = CopyFileTo(child, made, stop) && complete;
        }
    }
    return complete;
}

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on with the rest.
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool StopRequested(StopSignal* stop) {
    return stop && stop->StopRequested();
}

// Copies in the kernel where it can (copy_file_range), else through a buffer; either way in
// pieces of at most kCopyChunkBytes, with a look at the stop before each.
bool CopyContents(int in, int out, StopSignal* stop) {
    for (;;) {
        if (StopRequested(stop)) return false;
        // With null offsets the call moves both file positions, so if the kernel gives up midway,
        // the buffer loop below continues where it stopped.
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, kCopyChunkBytes, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // These errors mean the kernel can't copy between this pair of files, which a plain read
        // and write may still do. Others, such as a full disk, would fail there as well.
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
            return false;
        }
        break;
    }
    // 4 MiB / 4 = 1 MiB, so the stop is looked at four times as often as the largest kernel piece
    // would allow.
    std::vector<char> buffer(kCopyChunkBytes / 4);
    for (;;) {
        if (StopRequested(stop)) return false;
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WriteAll(out, buffer.data(), static_cast<size_t>(got))) return false;
    }
}

}  // namespace

bool CopyFileTo(const std::string& source, const std::string& target, StopSignal* stop) {
    // O_NONBLOCK: a FIFO put where a package was must not hang the job; it is refused below.
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return false;
    struct stat info {};
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return false;
    }
    // A fresh work file of ours: created here and now, never through a link, never one that
    // someone else put there first.
    // The copy is ours to work on: writable by us even when the source was read-only.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     (info.st_mode & 0777) | S_IRUSR | S_IWUSR);
    // An existing target ends here because of O_EXCL and is left untouched. For a new one the mode
    // adds owner read and write: 0444 becomes 0644, before the umask.
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = CopyContents(in, out, stop);
    // Closed even after a failed copy; a write fault that only close reports also fails the copy,
    // and the target is then removed.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) ::unlink(target.c_str());
    return ok;
}

bool CopyFileReplacing(const std::string& source, const std::string& target, StopSignal* stop) {
    std::string temporary = TemporaryNameBeside(target);
    // Nothing to clean up here: CopyFileTo has already removed its own partial file.
    if (!CopyFileTo(source, temporary, stop)) return false;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// The result looks like ".part-812@box+0.<random>-rom.zip". The owner tag must directly follow
// ".part-", because RemoveAbandonedPartials has OwnerIsGone read it from there.
std::string TemporaryNameBeside(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    // Hidden, and ending in the target's own name so its extension still tells its type. The
    // random part keeps anyone from knowing the name in advance and planting something there.
    unsigned char noise[6] = {};
    // Without enough random bytes the clock fills in; the counter still keeps names apart within
    // the process.
    if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(noise, &now, sizeof noise);
    }
    const std::string random =
        HexBytes(std::string_view(reinterpret_cast<const char*>(noise), sizeof noise));
    const std::string prefix =
        ".part-" + OwnerTag() + std::to_string(counter++) + "." + random + "-";
    // Within NAME_MAX whatever the target is called, with room left for the ".tmp" the
    // archiver writes beside a file it changes.
    constexpr std::size_t kArchiverSuffix = 4;
    const std::size_t room = kFileNameMax - kArchiverSuffix - prefix.size();
    return FolderPart(target) + prefix + FitFileName(FileNamePart(target), room);
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool CanCreateFilesIn(const std::string& folder) {
    // An empty folder, which FolderPart gives for a bare file name, means the current one.
    std::string probe = (folder.empty() ? std::string("./") : WithoutTrailingSlash(folder) + "/") +
                        ".write-check-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::string MakeUniqueFolder(const std::string& parent, const std::string& prefix) {
    // mkdtemp replaces the six X in place, so templ holds the real name afterwards. A prefix
    // ending in an owner tag stays readable, as its "+" separates it from the random letters.
    std::string templ = WithoutTrailingSlash(parent) + "/" + prefix + "XXXXXX";
    if (!mkdtemp(templ.data())) return {};
    return templ + "/";
}

}  // namespace tolvin
