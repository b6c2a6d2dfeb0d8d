/*
 * Keeps two views of one image tree in step: the files in a host folder, and a map from image path
 * to metadata. The constructor settles the root prefix and the time for additions from that map,
 * and later calls build on both. A change is made in the host folder first and reaches the map
 * once that worked. Mode, time and label of an addition are only recorded here; ModifyErofsImage
 * applies them to the folder before the new image is made. MakeFolders has to come before AddFile
 * for a folder the tree lacks.
 */
#include "engine/rom/erofs_plan.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "engine/os/file_ops.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

namespace {

// "/app" and "/" both give "/", so a climb through parents ends there.
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

ErofsPlan::ErofsPlan(std::string folder, std::map<std::string, ErofsNode> nodes)
    : folder_(std::move(folder)), nodes_(std::move(nodes)) {
    // A folder named /system is not enough: without one of these three paths below it, root_ stays
    // empty and paths count as relative to the system partition.
    const auto system = nodes_.find("/system");
    if (system != nodes_.end() && system->second.Kind == ErofsKind::Folder &&
        (Exists("/system/app") || Exists("/system/priv-app") || Exists("/system/build.prop"))) {
        root_ = "/system";
    }
    // The first path present gives the time; with none of them, time_ stays 0.
    for (const std::string& path : {root_ + "/build.prop", root_ + "/app", std::string("/")}) {
        if (const auto it = nodes_.find(path); it != nodes_.end()) {
            time_ = it->second.Mtime;
            break;
        }
    }
}

std::string ErofsPlan::DevicePath(const std::string& path) const {
    return root_.empty() ? "/system" + path : path;
}

std::string ErofsPlan::HostPath(const std::string& path) const {
    return path == "/" ? folder_ : folder_ + path;
}

std::optional<std::string> ErofsPlan::ReadSmallFile(const std::string& path,
                                                    std::size_t limit) const {
    const auto it = nodes_.find(path);
    // The recorded size is checked before opening, so an oversized file is never read into memory;
    // a size equal to limit passes.
    if (it == nodes_.end() || it->second.Kind != ErofsKind::File || it->second.Size > limit ||
        !CheckParents(path).Ok()) {
        return std::nullopt;
    }
    std::ifstream in(HostPath(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::optional<std::string> ErofsPlan::ReadFileContexts() const {
    return ReadSmallFile(root_ + "/etc/selinux/plat_file_contexts", 64u << 20);
}

// For "/system/app/Foo/Foo.apk" this looks at /system/app/Foo, /system/app and /system. The path
// itself is not judged, and a parent without a node passes.
ExtResult ErofsPlan::CheckParents(const std::string& path) const {
    for (std::string at = ParentOf(path); at != "/"; at = ParentOf(at)) {
        const auto it = nodes_.find(at);
        if (it != nodes_.end() && it->second.Kind != ErofsKind::Folder) {
            return {ExtStatus::ThroughLink, at};
        }
    }
    return {};
}

ExtResult ErofsPlan::Remove(const std::string& path) {
    if (ExtResult parents = CheckParents(path); !parents.Ok()) return parents;
    if (!Exists(path) || path == "/") return {ExtStatus::NotFound, {}};
    RemoveTree(HostPath(path));
    // On failure the map still holds its nodes.
    if (::access(HostPath(path).c_str(), F_OK) == 0) return {ExtStatus::Failed, path};
    const std::string below = path + "/";
    for (auto it = nodes_.lower_bound(path); it != nodes_.end();) {
        if (it->first == path || it->first.compare(0, below.size(), below) == 0) {
            it = nodes_.erase(it);
        } else {
            break;
        }
    }
    return {};
}

// Writes result only when the label lookup fails; the node is then incomplete, so callers test
// result before using it.
ErofsNode ErofsPlan::NewNode(const std::string& path, ErofsKind kind,
                             const FileContexts& contexts, StopSignal* stop,
                             ExtResult& result) const {
    ErofsNode node;
    node.Kind = kind;
    node.Mode = kind == ErofsKind::Folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    node.Mtime = time_;
    // Labels are looked up by device path: "/app/Foo" is asked for as "/system/app/Foo".
    const LabelLookup label = contexts.LabelFor(
        DevicePath(path), kind == ErofsKind::Folder ? FileKind::Folder : FileKind::File, stop);
    if (!label.Ok()) {
        result = {label.Error == LabelError::Stopped ? ExtStatus::Stopped
                                                     : ExtStatus::BadFileContexts,
                  label.Pattern};
        return node;
    }
    // Android keeps the label with its terminating NUL.
    node.Xattrs.push_back({"security.selinux", label.Label + std::string(1, '\0')});
    return node;
}

ExtResult ErofsPlan::MakeFolders(const std::string& folder, const FileContexts& contexts,
                                 StopSignal* stop) {
    if (folder == "/" || folder.empty()) return {};
    if (const auto it = nodes_.find(folder); it != nodes_.end()) {
        if (it->second.Kind == ErofsKind::Folder) return {};
        return {ExtStatus::ThroughLink, folder};
    }
    // Parents are made first, outermost to innermost, so each new folder has a place on the host
    // and a node of its own.
    if (ExtResult parent = MakeFolders(ParentOf(folder), contexts, stop); !parent.Ok()) {
        return parent;
    }
    ExtResult result;
    ErofsNode node = NewNode(folder, ErofsKind::Folder, contexts, stop, result);
    if (!result.Ok()) return result;
    if (!MakeFolder(HostPath(folder))) return {ExtStatus::Failed, folder};
    nodes_.emplace(folder, std::move(node));
    return {};
}

ExtResult ErofsPlan::AddFile(const std::string& folder, const std::string& name,
                             const std::string& hostPath, const FileContexts& contexts,
                             StopSignal* stop) {
    const std::string path = (folder == "/" ? "" : folder) + "/" + name;
    // A name must be a single path component, or the file could land outside folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return {ExtStatus::BadName, name};
    }
    if (ExtResult parents = CheckParents(path); !parents.Ok()) return parents;
    if (Exists(path)) return {ExtStatus::AlreadyExists, path};
    struct stat info {};
    if (::stat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {ExtStatus::SourceUnreadable, hostPath};
    }
    ExtResult result;
    ErofsNode node = NewNode(path, ErofsKind::File, contexts, stop, result);
    if (!result.Ok()) return result;
    if (!CopyFileTo(hostPath, HostPath(path), stop)) {
        // A failed copy counts as Stopped when a stop was requested; stop may be null.
        return {stop && stop->StopRequested() ? ExtStatus::Stopped : ExtStatus::Failed, path};
    }
    node.Size = static_cast<std::uint64_t>(info.st_size);
    nodes_.emplace(path, std::move(node));
    return {};
}

}  // namespace tolvin::block
