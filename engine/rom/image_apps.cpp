#include "engine/rom/image_apps.h"

#include <map>

#include "engine/image/erofs_image.h"
#include "engine/os/stop_signal.h"

namespace tolvin::block {

namespace {

bool IsApk(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".apk";
}

using ErofsNodes = std::map<std::string, ErofsNode>;

// The names directly in folder (a path of the tree, without a trailing '/'), with their nodes.
// The tree is sorted by path, so they follow the folder's own "folder/" prefix.
std::vector<std::pair<std::string, const ErofsNode*>> NamesIn(const ErofsNodes& tree,
                                                              const std::string& folder) {
    std::vector<std::pair<std::string, const ErofsNode*>> names;
    const std::string prefix = folder + "/";
    for (auto it = tree.lower_bound(prefix);
         it != tree.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        const std::string name = it->first.substr(prefix.size());
        if (name.find('/') == std::string::npos) names.emplace_back(name, &it->second);
    }
    return names;
}

// The tree is read whole from the image's own metadata (no file's data is decompressed): no
// tool has to be installed for it, and an image that cannot be read is told by what is wrong
// with it.
ImageApps ListErofsApps(const std::string& imagePath, StopSignal* stop) {
    ImageApps result;
    ErofsReadResult error;
    auto image = ErofsImage::Open(imagePath, &error);
    ErofsNodes tree;
    if (image) error = image->ReadTree(tree, stop);
    if (!image || !error.Ok) {
        // As when the tree is taken out for a rebuild: what the reader does not know is told
        // as such, not as damage.
        if (stop && stop->StopRequested()) {
            result.Failure = BlockFailure::Stopped;
        } else {
            result.Failure =
                error.Unsupported ? BlockFailure::CannotReproduce : BlockFailure::FileSystemError;
            result.Detail = error.Message;
        }
        return result;
    }
    for (const char* marker : kSystemAsRootMarkers) {
        if (tree.count(std::string("/system/") + marker)) {
            result.Root = "/system";
            break;
        }
    }
    for (const char* group : {"app", "priv-app"}) {
        const std::string groupPath = result.Root + "/" + group;
        const auto found = tree.find(groupPath);
        if (found == tree.end()) continue;
        // Told as for ext4 images: a link is never followed, so what it points at is never
        // listed, nor later removed, as the partition's own applications.
        if (found->second.Kind == ErofsKind::Link) {
            result.Failure = BlockFailure::ThroughLink;
            result.Detail = groupPath;
            result.Apps.clear();
            return result;
        }
        for (const auto& [name, node] : NamesIn(tree, groupPath)) {
            AppEntry app;
            app.Group = group;
            app.Name = name;
            app.Path = groupPath + "/" + name;
            if (node->Kind == ErofsKind::Folder) {
                for (const auto& [file, inside] : NamesIn(tree, app.Path)) {
                    if (inside->Kind != ErofsKind::File) continue;
                    app.Bytes += inside->Size;
                    if (IsApk(file)) app.Apks.push_back(file);
                }
                if (app.Apks.empty()) continue;
            } else if (node->Kind == ErofsKind::File && IsApk(name)) {
                app.IsFolder = false;
                app.Apks.push_back(name);
                app.Bytes = node->Size;
            } else {
                continue;
            }
            result.Apps.push_back(std::move(app));
        }
    }
    return result;
}

}  // namespace

std::string DeviceAppPath(const AppEntry& app, const std::string& root) {
    return root.empty() ? "/system" + app.Path : app.Path;
}

ImageApps ListImageApps(const std::string& imagePath, ImageFormat format, StopSignal* stop) {
    ImageApps result;
    if (format == ImageFormat::Erofs) return ListErofsApps(imagePath, stop);
    if (format != ImageFormat::Ext4) {
        result.Failure = BlockFailure::NotExt4;
        return result;
    }
    ExtResult error;
    auto image = Ext4Image::Open(imagePath, false, &error);
    if (!image) {
        result.Failure = BlockFailure::NotExt4;
        result.Detail = error.Message;
        return result;
    }
    result.Root = image->Root();
    const ExtResult listed = image->ListApps(result.Apps);
    if (!listed.Ok()) {
        result.Failure = listed.Status == ExtStatus::ThroughLink ? BlockFailure::ThroughLink
                                                                 : BlockFailure::FileSystemError;
        result.Detail = listed.Message;
    }
    return result;
}

}  // namespace tolvin::block
