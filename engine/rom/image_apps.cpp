#include "engine/rom/image_apps.h"

#include <unistd.h>

#include <sstream>

#include "engine/archive/tool_output.h"

namespace tolvin::block {

namespace {

constexpr int kErofsFile = 1;
constexpr int kErofsFolder = 2;

bool IsApk(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".apk";
}

struct ErofsFolder {
    bool Listed = false;  // dump.erofs ran and the folder exists
    std::vector<ErofsName> Names;
};

ErofsFolder ListErofsFolder(const std::string& image, const std::string& path, StopSignal* stop,
                            RunResult& run) {
    ErofsFolder folder;
    // The image path is the caller's own work file; "--path=" keeps the folder one argument.
    const ToolOutput out = RunForOutput(FindDumpErofs(), {"--ls", "--path=" + path, image}, stop);
    run = out.Run;
    if (!out.Run.Succeeded()) return folder;
    // A missing path is told on stderr only; its listing has no header.
    folder.Listed = out.Text.find("FILENAME") != std::string::npos;
    folder.Names = ParseErofsFolder(out.Text);
    return folder;
}

ImageApps ListErofsApps(const std::string& image, StopSignal* stop) {
    ImageApps result;
    RunResult run;
    for (const std::string root : {"/system", ""}) {
        bool any = false;
        std::vector<AppEntry> apps;
        for (const char* group : {"app", "priv-app"}) {
            const std::string groupPath = root + "/" + group;
            const ErofsFolder listed = ListErofsFolder(image, groupPath, stop, run);
            if (!run.Started) {
                result.Failure = BlockFailure::ToolMissing;
                result.Detail = "dump.erofs";
                return result;
            }
            if (run.Stopped) {
                result.Failure = BlockFailure::Stopped;
                return result;
            }
            if (!run.Succeeded()) {
                result.Failure = BlockFailure::FileSystemError;
                result.Detail = "dump.erofs exit " + std::to_string(run.ExitCode);
                return result;
            }
            if (!listed.Listed) continue;
            any = true;
            for (const auto& entry : listed.Names) {
                AppEntry app;
                app.Group = group;
                app.Name = entry.Name;
                app.Path = groupPath + "/" + entry.Name;
                if (entry.Type == kErofsFolder) {
                    const ErofsFolder inside = ListErofsFolder(image, app.Path, stop, run);
                    for (const auto& file : inside.Names) {
                        if (file.Type == kErofsFile && IsApk(file.Name))
                            app.Apks.push_back(file.Name);
                    }
                    if (app.Apks.empty()) continue;
                } else if (entry.Type == kErofsFile && IsApk(entry.Name)) {
                    app.IsFolder = false;
                    app.Apks.push_back(entry.Name);
                } else {
                    continue;
                }
                apps.push_back(std::move(app));
            }
        }
        if (any) {
            result.Root = root;
            result.Apps = std::move(apps);
            return result;
        }
    }
    return result;
}

}  // namespace

std::string FindDumpErofs() {
    for (const char* path : {"/usr/bin/dump.erofs", "/usr/sbin/dump.erofs"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return "dump.erofs";
}

std::vector<ErofsName> ParseErofsFolder(const std::string& listing) {
    // Rows are "%10llu %4u  %s": the inode number, the type, two spaces, the name to the end.
    std::vector<ErofsName> names;
    std::istringstream lines(listing);
    std::string line;
    bool inTable = false;
    while (std::getline(lines, line)) {
        if (!inTable) {
            inTable =
                line.find("NID") != std::string::npos && line.find("FILENAME") != std::string::npos;
            continue;
        }
        size_t at = line.find_first_not_of(' ');
        const size_t nidEnd = line.find_first_not_of("0123456789", at);
        if (at == std::string::npos || nidEnd == at || nidEnd == std::string::npos) continue;
        at = line.find_first_not_of(' ', nidEnd);
        const size_t typeEnd = line.find_first_not_of("0123456789", at);
        if (at == std::string::npos || typeEnd == at || typeEnd == std::string::npos ||
            typeEnd - at > 3) {
            continue;
        }
        const int type = std::stoi(line.substr(at, typeEnd - at));
        if (line.compare(typeEnd, 2, "  ") != 0) continue;
        std::string name = line.substr(typeEnd + 2);
        if (name.empty() || name == "." || name == "..") continue;
        names.push_back({std::move(name), type});
    }
    return names;
}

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
