#pragma once

#include <map>
#include <optional>
#include <string>

#include "engine/image/erofs_image.h"
#include "engine/image/ext4_image.h"
#include "engine/image/file_contexts.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

// A read-only image's tree taken out into a host folder, and what every path of the new image
// is to be: the source's own metadata for what stays, Android's for what is added (0:0,
// folders 0755, files 0644, the label the image's file contexts give, the time of its
// build.prop). Paths are the image's ("/system/app/Foo" or "/app/Foo"); nothing below a link
// is ever reached.
class ErofsPlan {
public:
    ErofsPlan(std::string folder, std::map<std::string, ErofsNode> nodes);

    // "/system" when the image is system-as-root, "" otherwise.
    const std::string& Root() const { return root_; }
    // The path as the device sees it: "/system/app/Foo" for "/app/Foo" too.
    std::string DevicePath(const std::string& path) const;
    bool Exists(const std::string& path) const { return nodes_.count(path) != 0; }
    std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit) const;
    std::optional<std::string> ReadFileContexts() const;

    ExtResult Remove(const std::string& path);
    ExtResult MakeFolders(const std::string& folder, const FileContexts& contexts,
                          StopSignal* stop);
    ExtResult AddFile(const std::string& folder, const std::string& name,
                      const std::string& hostPath, const FileContexts& contexts, StopSignal* stop);

    const std::string& Folder() const { return folder_; }
    const std::map<std::string, ErofsNode>& Nodes() const { return nodes_; }

private:
    std::string HostPath(const std::string& path) const;
    // ThroughLink when a folder on the way to path is not a folder of the tree.
    ExtResult CheckParents(const std::string& path) const;
    ErofsNode NewNode(const std::string& path, ErofsKind kind, const FileContexts& contexts,
                      StopSignal* stop, ExtResult& result) const;

    std::string folder_;
    std::map<std::string, ErofsNode> nodes_;
    std::string root_;
    std::uint64_t time_ = 0;
};

}  // namespace tolvin::block
