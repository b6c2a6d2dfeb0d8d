#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/image/ext4_image.h"
#include "engine/image/file_contexts.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/added_apps.h"
#include "engine/rom/block_rebuild.h"

namespace tolvin::block {

// The status of a tree's change as the step that tells it.
BlockFailure FailureOf(ExtStatus status);

// Takes the changes' removals out of a file system's tree, the same for every kind Tolvin
// changes (Tree as for AddToTree, with Root). "app/Foo.apk" names the application Foo as a
// file-based package lists it: an image with no such file lying loose in app/ keeps Foo in a
// folder of its own, app/Foo, which goes; a loose one takes its .odex with it. Each removal is
// a step told through record; one that is not there does not fail the change.
template <typename Tree, typename Record>
bool RemoveFromTree(Tree& tree, const Ext4Changes& changes, StopSignal* stop,
                    const Record& record) {
    const std::string root = tree.Root();
    auto target = [&](const std::string& removal) {
        if (removal.size() <= 4 || LowerAscii(ExtensionOf(removal)) != ".apk") return removal;
        const std::string folder = removal.substr(0, removal.size() - 4);
        if (folder.back() == '/' || tree.Exists(root + "/" + removal)) return removal;
        return tree.Exists(root + "/" + folder) ? folder : removal;
    };
    for (const auto& removal : changes.Removals) {
        if (stop != nullptr && stop->StopRequested()) {
            record(StepOutcome{BlockStep::Remove, BlockFailure::Stopped, removal, {}});
            return false;
        }
        StepOutcome step{BlockStep::Remove, BlockFailure::None, removal, {}};
        if (!ValidRemoval(removal)) {
            step.Failure = BlockFailure::BadName;
        } else {
            const ExtResult r = tree.Remove(root + "/" + target(removal));
            step.Failure = FailureOf(r.Status);
            step.Detail = r.Message;
            const std::string odex = CompanionOdex(removal);
            if (r.Ok() && !odex.empty() && tree.Exists(root + "/" + odex)) {
                const ExtResult companion = tree.Remove(root + "/" + odex);
                step.Failure = FailureOf(companion.Status);
                step.Detail = companion.Message;
            }
        }
        record(step);
        if (!step.Ok() && step.Failure != BlockFailure::NotFound) return false;
    }
    return true;
}

// Puts what the changes add into a file system's tree, the same for every kind Tolvin
// changes: each application into a folder of its own under app/ or priv-app/ (a newer copy
// replacing the application of that name), each library into lib/, each file for the device
// where it was chosen to go. Tree is an image or a planned tree with Exists, Remove,
// MakeFolders, AddFile and DevicePath; root is its "/system" or "". Each file added is a step
// told through record (the device's own files only when they fail: whoever chose them told
// them); false at the first that fails.
template <typename Tree, typename Record>
bool AddToTree(Tree& tree, const std::string& root, const Ext4Changes& changes,
               const std::vector<DeviceFile>& deviceFiles, const FileContexts& contexts,
               StopSignal* stop, const Record& record) {
    auto fileName = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    auto add = [&](const std::string& hostPath, const std::string& folder, bool told = true) {
        const std::string target = folder + "/" + fileName(hostPath);
        StepOutcome step{BlockStep::Add, BlockFailure::None, tree.DevicePath(target), {}};
        struct stat info {};
        if (stop != nullptr && stop->StopRequested()) {
            step.Failure = BlockFailure::Stopped;
        } else if (::lstat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            step.Failure = BlockFailure::SourceUnreadable;
        } else {
            ExtResult r = tree.MakeFolders(folder, contexts, stop);
            if (r.Ok()) r = tree.AddFile(folder, fileName(hostPath), hostPath, contexts, stop);
            step.Failure = FailureOf(r.Status);
            step.Detail = r.Message;
        }
        step.Told = told || !step.Ok();
        record(step);
        return step.Ok();
    };
    auto addApk = [&](const std::string& apk, const std::string& group) {
        const std::string name = fileName(apk);
        const std::string stem = name.size() > 4 && name.compare(name.size() - 4, 4, ".apk") == 0
                                     ? name.substr(0, name.size() - 4)
                                     : name;
        const std::string folder = root + "/" + group + "/" + stem;
        if (!stem.empty() && tree.Exists(folder)) {
            const ExtResult r = tree.Remove(folder);
            if (!r.Ok()) {
                record(StepOutcome{BlockStep::Add, FailureOf(r.Status), tree.DevicePath(folder),
                                   r.Message});
                return false;
            }
        }
        return !stem.empty() && add(apk, folder);
    };
    for (const auto& apk : changes.Apks) {
        if (!addApk(apk, "app")) return false;
    }
    for (const auto& apk : changes.PrivApks) {
        if (!addApk(apk, "priv-app")) return false;
    }
    for (const auto& lib : changes.Libs) {
        if (!add(lib, root + "/lib")) return false;
    }
    for (const auto& file : deviceFiles) {
        if (!add(file.HostPath, root + "/" + file.Folder, false)) return false;
    }
    return true;
}

}  // namespace tolvin::block
