/*
 * Unpacks an EROFS image into a host folder and turns the result into nodes for comparison. The
 * image's metadata is read first into a map keyed by path; fsck.erofs then writes the files, and
 * the map is laid over them, hard links first and times last. The map's sort order matters: a
 * folder's path sorts before the paths below it, so a forward walk meets parents first and a
 * reverse walk meets contents first. Helpers that change the host tree return an empty string on
 * success and the failure's text otherwise.
 */
#include "engine/image/erofs_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/image/ext4_grow.h"
#include "engine/os/file_ops.h"
#include "engine/os/process_runner.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

namespace {

constexpr char kLabelKey[] = "security.selinux";
constexpr char kCapabilityKey[] = "security.capability";

bool Stopped(StopSignal* stop) {
    return stop != nullptr && stop->StopRequested();
}

// Image paths start with a slash, so plain joining works: /a/b under /tmp/x is /tmp/x/a/b. The
// root maps to the folder itself, without a trailing slash.
std::string HostPath(const std::string& folder, const std::string& path) {
    return path == "/" ? folder : folder + path;
}

// Takes its reason from errno, so call it straight after the failing call, before anything else
// can change errno.
std::string Failed(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// An absent attribute and one with an empty value look the same to the caller.
std::string XattrOf(const ErofsNode& node, const char* name) {
    for (const auto& xattr : node.Xattrs) {
        if (xattr.Name == name) return xattr.Value;
    }
    return {};
}

TreeNodeKind TreeKindOf(ErofsKind kind) {
    switch (kind) {
        case ErofsKind::File:
            return TreeNodeKind::File;
        case ErofsKind::Folder:
            return TreeNodeKind::Folder;
        case ErofsKind::Link:
            return TreeNodeKind::Link;
        default:
            return TreeNodeKind::Other;
    }
}

// The caller lends the buffer so that one allocation serves many files. It must not be empty: a
// read of zero bytes returns 0, which the loop takes for the end of the file.
std::optional<std::uint32_t> Crc32Of(const std::string& path, std::vector<char>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    uLong crc = crc32(0L, Z_NULL, 0);
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()),
                    static_cast<uInt>(got));
    }
    ::close(fd);
    // got still holds the last read's result: 0 at the end of the file, negative on an error, when
    // the partial checksum is dropped.
    if (got < 0) return std::nullopt;
    return static_cast<std::uint32_t>(crc);
}

// The names of each hard-linked file become one inode again: fsck.erofs writes each name as
// a file of its own.
std::string JoinHardLinks(const std::string& folder,
                          const std::map<std::string, ErofsNode>& nodes) {
    std::map<std::uint64_t, std::string> first;
    for (const auto& [path, node] : nodes) {
        if (node.Kind != ErofsKind::File || node.Links < 2) continue;
        // emplace keeps an existing entry, so the first name in path order is the one the others
        // link to. With /a and /b on one Nid, /a is recorded and left alone, then /b is replaced
        // by a link to /a.
        const auto [at, isNew] = first.emplace(node.Nid, path);
        if (isNew) continue;
        const std::string target = HostPath(folder, path);
        // A name that is already gone is fine, as link creates it next.
        if (::unlink(target.c_str()) != 0 && errno != ENOENT) return Failed("unlink", path);
        if (::link(HostPath(folder, at->second).c_str(), target.c_str()) != 0) {
            return Failed("link", path);
        }
    }
    return {};
}

std::string ApplyOne(const std::string& host, const std::string& path, const ErofsNode& node,
                     std::vector<char>& names) {
    // Owner first: a change of owner clears capabilities and the setuid bits.
    if (::lchown(host.c_str(), node.Uid, node.Gid) != 0) return Failed("chown", path);
    // chmod follows links and would change the target instead. The mask keeps the permission,
    // setuid, setgid and sticky bits and drops the file type.
    if (node.Kind != ErofsKind::Link && ::chmod(host.c_str(), node.Mode & 07777) != 0) {
        return Failed("chmod", path);
    }
    // A host file system without attributes is accepted here: listed is then -1 and the removal
    // loop does not run. Setting an attribute the image does have can still fail below.
    const ssize_t listed = ::llistxattr(host.c_str(), names.data(), names.size());
    if (listed < 0 && errno != ENOTSUP) return Failed("listxattr", path);
    // The list is names laid end to end, each with its NUL. For user.a and user.b that is 14
    // bytes: at goes from 0 to 7 to 14 and the loop ends.
    for (ssize_t at = 0; at < listed;) {
        const std::string name(names.data() + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        const bool kept = std::any_of(node.Xattrs.begin(), node.Xattrs.end(),
                                      [&name](const ErofsXattr& x) { return x.Name == name; });
        if (!kept && ::lremovexattr(host.c_str(), name.c_str()) != 0) {
            return Failed("removexattr", path);
        }
    }
    for (const auto& xattr : node.Xattrs) {
        if (::lsetxattr(host.c_str(), xattr.Name.c_str(), xattr.Value.data(), xattr.Value.size(),
                        0) != 0) {
            return Failed("setxattr " + xattr.Name, path);
        }
    }
    return {};
}

}  // namespace

std::string ApplyErofsMetadata(const std::string& folder,
                               const std::map<std::string, ErofsNode>& nodes) {
    // Joining comes first because it replaces files: metadata set on a name before that would go
    // with its old inode.
    if (std::string joined = JoinHardLinks(folder, nodes); !joined.empty()) return joined;
    std::vector<char> names(64 * 1024);  // the largest list of names Linux gives
    for (const auto& [path, node] : nodes) {
        if (std::string failed = ApplyOne(HostPath(folder, path), path, node, names);
            !failed.empty()) {
            return failed;
        }
    }
    // Times last, deepest first: anything done inside a folder changes its time.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        const timespec times[2] = {
            {static_cast<time_t>(it->second.Mtime), static_cast<long>(it->second.MtimeNsec)},
            {static_cast<time_t>(it->second.Mtime), static_cast<long>(it->second.MtimeNsec)}};
        if (::utimensat(AT_FDCWD, HostPath(folder, it->first).c_str(), times,
                        AT_SYMLINK_NOFOLLOW) != 0) {
            return Failed("utimensat", it->first);
        }
    }
    return {};
}

ErofsTree TakeOutErofsTree(const std::string& image, const std::string& folder,
                           StopSignal* stop) {
    ErofsTree tree;
    ErofsReadResult read;
    auto opened = ErofsImage::Open(image, &read);
    if (opened) read = opened->ReadTree(tree.Nodes, stop);
    // Asked before read.Ok, so that a read cut short by a stop is not reported as a damaged image.
    if (Stopped(stop)) {
        tree.Failure = BlockFailure::Stopped;
        return tree;
    }
    if (!read.Ok) {
        tree.Failure = read.Unsupported ? BlockFailure::CannotReproduce : BlockFailure::FileSystemError;
        tree.Detail = read.Message;
        return tree;
    }
    tree.Settings = opened->Settings();
    if (!MakeFolder(folder)) {
        tree.Failure = BlockFailure::Io;
        tree.Detail = folder;
        return tree;
    }
    // The image is the caller's own work file; "--extract=" keeps the folder one argument.
    const RunResult run = RunAndWait(RunRequest{.Program = SystemProgram("fsck.erofs"),
                                                .Arguments = {"--extract=" + folder, image},
                                                .Stop = stop});
    if (!run.Succeeded()) {
        // Started is tested first, since a tool that never ran has neither been stopped nor said
        // anything about the image.
        tree.Failure = !run.Started ? BlockFailure::ToolMissing
                       : run.Stopped ? BlockFailure::Stopped
                                     : BlockFailure::FileSystemError;
        tree.Detail = run.Started ? "fsck.erofs: " + run.ErrorTail : "fsck.erofs";
        return tree;
    }
    if (std::string failed = ApplyErofsMetadata(folder, tree.Nodes); !failed.empty()) {
        tree.Failure = BlockFailure::Io;
        tree.Detail = failed;
    }
    return tree;
}

std::map<std::string, TreeNode> TreeNodesOf(const std::string& folder,
                                            const std::map<std::string, ErofsNode>& nodes,
                                            StopSignal* stop) {
    std::map<std::string, TreeNode> tree;
    std::vector<char> buffer(1 << 20);
    for (const auto& [path, node] : nodes) {
        // A stop leaves the map partial with no mark in it, so the caller has to ask the signal
        // again.
        if (Stopped(stop)) break;
        TreeNode out;
        out.Kind = TreeKindOf(node.Kind);
        // A folder's size depends on how its file system stores entries, not on what it holds, so
        // it is reported as 0.
        out.Size = out.Kind == TreeNodeKind::Folder ? 0 : node.Size;
        out.Uid = node.Uid;
        out.Gid = node.Gid;
        out.Mode = node.Mode & 07777;
        std::string label = XattrOf(node, kLabelKey);
        // Labels are often stored with their terminating NUL; one is dropped so that both forms
        // give the same text.
        if (!label.empty() && label.back() == '\0') label.pop_back();
        out.Label = std::move(label);
        out.Capabilities = PermittedCapabilities(XattrOf(node, kCapabilityKey));
        out.LinkTarget = node.LinkTarget;
        if (out.Kind == TreeNodeKind::File) {
            out.Crc32 = Crc32Of(HostPath(folder, path), buffer).value_or(0);
        }
        tree.emplace(path, std::move(out));
    }
    return tree;
}

ImageTree ReadErofsTree(const std::string& image, const std::string& folder, StopSignal* stop) {
    ImageTree result;
    // Clears what an earlier run may have left, because TakeOutErofsTree needs to make the folder
    // itself.
    RemoveTree(folder);
    const ErofsTree tree = TakeOutErofsTree(image, folder, stop);
    if (tree.Ok()) {
        result.Nodes = TreeNodesOf(folder, tree.Nodes, stop);
        if (Stopped(stop)) result.Result = {ExtStatus::Stopped, {}};
    } else {
        result.Result = {tree.Failure == BlockFailure::Stopped ? ExtStatus::Stopped
                                                               : ExtStatus::Failed,
                         tree.Detail};
    }
    // The checksums are already in the nodes, so the files are no longer needed, whether the run
    // succeeded or failed.
    RemoveTree(folder);
    return result;
}

}  // namespace tolvin::block
