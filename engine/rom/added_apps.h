#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/archive/apk_manifest.h"
#include "engine/os/workspace.h"
#include "engine/rom/native_libs.h"
#include "engine/rom/rom_abis.h"

namespace tolvin {

class JobEventSink;
class StopSignal;

// The application packages a job adds, read once per job from their staged copies, and the
// files each ROM needs beside them for its device: the libraries of the ABIs it runs, and on
// Android 8.0 and later a privapp-permissions file for each privileged application.

struct AddedApplication {
    std::string Path;  // the job's staged copy
    std::string FileName;
    bool Privileged = false;
    std::optional<ApkManifest> Manifest{};
    LibrariesByAbi Libraries{};

    std::string PackageName() const { return Manifest ? Manifest->Package : std::string(); }
    // The name of its own folder on a ROM that gives each application one: the file name
    // without ".apk".
    std::string FolderName() const;
};

// Where a ROM loads an application's libraries from.
enum class LibraryLayout {
    OwnFolder,  // <app or priv-app>/<Name>/lib/<isa>/, beside <Name>/<Name>.apk
    Loose,      // the package lies directly in app/: lib64/ for 64-bit ABIs, lib/ for 32-bit
};

// A file for a ROM's system partition, with its folder below the partition's root
// ("app/Net/lib/arm64", "lib64", "etc/permissions").
struct DeviceFile {
    std::string HostPath;
    std::string Folder;
    std::string Name;
    std::string From;  // the file name of the application it is for
};

// What a ROM says of the device it is for, however it was read (a package's files or its
// image's).
struct DeviceFacts {
    std::string RomName{};
    RomAbis Abis{};
    LibraryLayout Layout = LibraryLayout::Loose;
    // How lines name the partition's root: "system/" in a package, "/system/" in an image.
    std::string RootName = "system/";
    // A host copy of the ROM's framework-res.apk; asked for only when a privileged application
    // needs its permissions, nothing when it cannot be had.
    std::function<std::optional<std::string>()> FrameworkRes{};
};

// An application package as the job staged it.
struct StagedApplication {
    std::string Path;  // the job's own copy
    bool Privileged = false;
};

// Whether a planned file may go in; false when it is left out, the caller having said why.
using DeviceFileFilter = std::function<bool(const DeviceFile&)>;

// The package name an application package's manifest states; nothing when it cannot be read.
std::optional<std::string> PackageNameOf(const Workspace& workspace, const std::string& apk,
                                         StopSignal* stop = nullptr);

class AddedApplications {
public:
    // workFolder: a folder of the job's own (ends with "/"), made when needed.
    AddedApplications(const Workspace& workspace, std::string workFolder);

    // Reads each staged application package's manifest, with one line for each: its package
    // name, or why its manifest could not be read (it is added all the same); with
    // withLibraries also lists it for its libraries. A package that cannot be listed carries
    // no libraries as far as the job can tell.
    void Inspect(const std::vector<StagedApplication>& staged, JobEventSink& sink,
                 StopSignal* stop = nullptr, bool withLibraries = true);

    const std::vector<AddedApplication>& Applications() const { return applications_; }

    // The files a ROM needs for its device, with one line for each application's libraries
    // and each permission file. Libraries only when withLibraries; keep decides for each
    // library whether it goes in.
    std::vector<DeviceFile> FilesFor(const DeviceFacts& device, bool withLibraries,
                                     const DeviceFileFilter& keep, JobEventSink& sink,
                                     StopSignal* stop = nullptr);

private:
    std::vector<DeviceFile> LibrariesFor(const AddedApplication& app, const DeviceFacts& device,
                                         const DeviceFileFilter& keep, JobEventSink& sink,
                                         StopSignal* stop);
    std::vector<DeviceFile> PermissionFilesFor(const DeviceFacts& device, JobEventSink& sink,
                                               StopSignal* stop);

    const Workspace& workspace_;
    std::string workFolder_;
    // ROMs worked on side by side ask at once; each extraction is made once and then shared.
    std::mutex extractorMutex_;
    LibraryExtractor extractor_;
    std::vector<AddedApplication> applications_;
    std::atomic<int> permissionFiles_{0};
};

}  // namespace tolvin
