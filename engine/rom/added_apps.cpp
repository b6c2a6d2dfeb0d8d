/*
 * Reads a job's application packages once and then works out, ROM by ROM, which extra files have
 * to go in with them. Inspect fills applications_ and must be finished before FilesFor is called,
 * since that reads the list without a lock. FilesFor gathers native libraries first and permission
 * files second, and returns them as host copies with their target folders. Concurrent FilesFor
 * calls change only the extractor, guarded by a mutex, and an atomic counter that keeps their
 * permission files apart. A problem with one application becomes an event, and the others go on.
 */
#include "engine/rom/added_apps.h"

#include <algorithm>
#include <set>

#include "engine/archive/archive_reading.h"
#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/stop_signal.h"
#include "engine/rom/job_events.h"
#include "engine/rom/privapp_permissions.h"

namespace tolvin {

namespace {

// A compiled manifest is tens of kilobytes, framework-res's a few hundred; anything past this
// is no manifest to read.
constexpr std::size_t kManifestLimit = 16 * 1024 * 1024;
constexpr const char* kManifestEntry = "AndroidManifest.xml";

bool Stopped(StopSignal* stop) {
    return stop && stop->StopRequested();
}

ManifestReading ReadManifestOf(const Workspace& workspace, const std::string& package,
                               StopSignal* stop) {
    const auto bytes = ReadSmallEntry(workspace, package, kManifestEntry, kManifestLimit, stop);
    // The archiver gives nothing at all for an entry the package lacks.
    if (!bytes || bytes->empty()) return {std::nullopt, ManifestProblem::NotInPackage};
    return ReadCompiledManifest(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

// Gives two items in a fixed order, name then code, so a reader can tell them apart by position; a
// missing code becomes an empty string.
std::vector<std::string> VersionOf(const ApkManifest& manifest) {
    std::vector<std::string> version{manifest.VersionName};
    version.push_back(manifest.VersionCode ? std::to_string(*manifest.VersionCode) : "");
    return version;
}

// The result is relative to the partition's root and has no trailing "/". For Net.apk and a 64-bit
// ARM ABI, a loose ROM gives "lib64" and one with own folders "app/Net/lib/arm64", or
// "priv-app/Net/lib/arm64" when privileged.
std::string LibraryFolder(const AddedApplication& app, const DeviceFacts& device,
                          const std::string& abi) {
    if (device.Layout == LibraryLayout::Loose) return IsAbi64(abi) ? "lib64" : "lib";
    return std::string(app.Privileged ? "priv-app/" : "app/") + app.FolderName() + "/lib/" +
           IsaFolder(abi);
}

// The package keeps its libraries for loading in place: it says so, and every one of them is
// stored uncompressed (a compressed one could not be mapped, so the package manager would
// refuse the package and extracting them is the only way it loads at all).
bool LoadsLibrariesInPlace(const AddedApplication& app, const std::vector<std::string>& abis) {
    if (!app.Manifest || app.Manifest->ExtractNativeLibs != false) return false;
    return std::all_of(abis.begin(), abis.end(), [&app](const std::string& abi) {
        // The ABIs passed in must be keys of app.Libraries, because at() throws for others;
        // LibrariesFor gives ChooseAbis exactly those keys to choose from.
        const auto& libraries = app.Libraries.at(abi);
        return std::all_of(libraries.begin(), libraries.end(),
                           [](const PackagedLibrary& library) { return library.Stored; });
    });
}

}  // namespace

// Reads the manifest the way Inspect does, but drops the reason when that fails.
std::optional<std::string> PackageNameOf(const Workspace& workspace, const std::string& apk,
                                         StopSignal* stop) {
    const ManifestReading reading = ReadManifestOf(workspace, apk, stop);
    if (!reading.Manifest) return std::nullopt;
    return reading.Manifest->Package;
}

std::string AddedApplication::FolderName() const {
    const std::string extension = ExtensionOf(FileName);
    // Only the last extension goes: "Net.v2.apk" gives "Net.v2", and a name without one stays
    // whole.
    return FileName.substr(0, FileName.size() - extension.size());
}

// The extractor's folder is built from the member workFolder_, as the parameter has been moved
// from by then. This relies on workFolder_ being declared before extractor_ in the class. The
// workspace is kept by reference and must outlive this object.
AddedApplications::AddedApplications(const Workspace& workspace, std::string workFolder)
    : workspace_(workspace),
      workFolder_(std::move(workFolder)),
      extractor_(workspace, workFolder_ + "libs/") {}

// Appends to applications_, so a second call adds to the first one's list. After a stop the list
// holds just the packages finished before it.
void AddedApplications::Inspect(const std::vector<StagedApplication>& staged, JobEventSink& sink,
                                StopSignal* stop, bool withLibraries) {
    for (const auto& package : staged) {
        if (Stopped(stop)) return;
        AddedApplication app{.Path = package.Path,
                             .FileName = FileNamePart(package.Path),
                             .Privileged = package.Privileged};
        bool readable = true;
        if (withLibraries) {
            const auto entries = ListAllEntries(workspace_, app.Path, stop);
            if (entries) app.Libraries = FindPackagedLibraries(*entries);
            readable = entries.has_value();
        }
        // What the archiver cannot list it cannot take a manifest out of either.
        ManifestReading reading{std::nullopt, ManifestProblem::NotInPackage};
        if (readable) reading = ReadManifestOf(workspace_, app.Path, stop);
        // A stop can cut the reading short, which would look like a bad manifest, so it is checked
        // before anything is reported.
        if (Stopped(stop)) return;
        if (reading.Manifest) {
            sink.Report({.Kind = JobEventKind::ApplicationRead,
                         .Subject = app.FileName,
                         .Items = VersionOf(*reading.Manifest),
                         .Detail = reading.Manifest->Package});
        } else {
            sink.Report({.Kind = JobEventKind::ManifestUnreadable,
                         .Subject = app.FileName,
                         .Manifest = reading.Problem});
        }
        // Moved only now, because the report above still reads from it.
        app.Manifest = std::move(reading.Manifest);
        applications_.push_back(std::move(app));
    }
}

std::vector<DeviceFile> AddedApplications::FilesFor(const DeviceFacts& device, bool withLibraries,
                                                    const DeviceFileFilter& keep,
                                                    JobEventSink& sink, StopSignal* stop) {
    std::vector<DeviceFile> files;
    if (withLibraries) {
        for (const auto& app : applications_) {
            // The list gathered so far is returned without any mark that it is incomplete, so the
            // caller has to check the stop signal itself.
            if (Stopped(stop)) return files;
            if (app.Libraries.empty()) continue;
            auto placed = LibrariesFor(app, device, keep, sink, stop);
            files.insert(files.end(), placed.begin(), placed.end());
        }
    }
    auto permissions = PermissionFilesFor(device, sink, stop);
    files.insert(files.end(), permissions.begin(), permissions.end());
    return files;
}

std::vector<DeviceFile> AddedApplications::LibrariesFor(const AddedApplication& app,
                                                        const DeviceFacts& device,
                                                        const DeviceFileFilter& keep,
                                                        JobEventSink& sink, StopSignal* stop) {
    // The set puts the ABI names in sorted order, which is also the order the unsuitable event
    // lists them in.
    std::set<std::string> carried;
    for (const auto& [abi, libraries] : app.Libraries) carried.insert(abi);
    const auto choice = ChooseAbis(device.Abis, carried);
    if (!choice) {
        sink.Report({.Kind = JobEventKind::LibrariesUnsuitable,
                     .Subject = app.FileName,
                     .Items = std::vector<std::string>(carried.begin(), carried.end())});
        return {};
    }
    std::vector<std::string> abis{choice->Primary};
    if (choice->Companion) abis.push_back(*choice->Companion);
    // This is decided for the chosen ABIs together: a single compressed library in either of them
    // means both are extracted.
    if (LoadsLibrariesInPlace(app, abis)) {
        sink.Report({.Kind = JobEventKind::LibrariesLeftInPackage,
                     .Subject = app.FileName,
                     .Detail = app.PackageName()});
        return {};
    }
    std::vector<DeviceFile> files;
    std::vector<PlacedAbi> placed;
    for (const auto& abi : abis) {
        const auto& libraries = app.Libraries.at(abi);
        long exitCode = 0;
        std::optional<std::string> extracted;
        {
            // The lock covers the extraction alone, so ROMs worked on side by side wait for each
            // other here but filter and report freely.
            const std::lock_guard lock(extractorMutex_);
            extracted = extractor_.Extract(app.Path, libraries, abi, exitCode, stop);
        }
        // A failure for the second ABI also drops the files already planned for the first, so the
        // application gets no libraries instead of half a set. A stop is not reported as a
        // failure.
        if (!extracted) {
            if (Stopped(stop)) return {};
            sink.Report({.Kind = JobEventKind::LibrariesNotExtracted,
                         .Subject = app.FileName,
                         .ExitCode = exitCode});
            return {};
        }
        PlacedAbi told{abi, device.RootName + LibraryFolder(app, device, abi) + "/", {}};
        for (const auto& library : libraries) {
            // The extractor's result is used as a plain prefix, so it has to end with "/".
            DeviceFile file{*extracted + library.Name, LibraryFolder(app, device, abi),
                            library.Name, app.FileName};
            // A refused library is left out of both lists, so the event names just what is really
            // staged.
            if (keep && !keep(file)) continue;
            told.Names.push_back(library.Name);
            files.push_back(std::move(file));
        }
        // An ABI whose libraries were all refused is not mentioned, and when no ABI is left the
        // event is not sent.
        if (!told.Names.empty()) placed.push_back(std::move(told));
    }
    if (!placed.empty()) {
        sink.Report({.Kind = JobEventKind::LibrariesStaged,
                     .Subject = app.FileName,
                     .Detail = app.PackageName(),
                     .Placed = std::move(placed)});
    }
    return files;
}

std::vector<DeviceFile> AddedApplications::PermissionFilesFor(const DeviceFacts& device,
                                                              JobEventSink& sink,
                                                              StopSignal* stop) {
    // These pointers go into applications_ and hold only as long as nothing is added to it.
    std::vector<const AddedApplication*> privileged;
    for (const auto& app : applications_) {
        if (app.Privileged) privileged.push_back(&app);
    }
    const auto& sdk = device.Abis.Sdk;
    // Before Android 8.0 nothing asks for the file. A ROM that does not say its release gets
    // the warning: the file cannot be known to be needed, nor its permissions to be right.
    if (privileged.empty() || (sdk && *sdk < kPrivappPermissionsSdk)) return {};
    std::optional<ApkManifest> framework;
    if (sdk) {
        // An unset callback counts the same as one that finds no file.
        const auto frameworkRes = device.FrameworkRes ? device.FrameworkRes() : std::nullopt;
        if (Stopped(stop)) return {};
        if (frameworkRes) framework = ReadManifestOf(workspace_, *frameworkRes, stop).Manifest;
        // This is told once for the ROM; each privileged application then gets its own warning in
        // the loop below, since framework stays empty.
        if (!framework) sink.Report({JobEventKind::FrameworkUnreadable, device.RomName});
    }
    std::vector<DeviceFile> files;
    for (const auto* app : privileged) {
        if (Stopped(stop)) return files;
        const auto relative =
            app->Manifest ? PrivappPermissionsFile(app->Manifest->Package) : std::nullopt;
        if (!framework || !relative) {
            sink.Report({JobEventKind::PrivAppWarning, app->FileName});
            continue;
        }
        const auto granted = PrivilegedRequests(*app->Manifest, *framework);
        if (granted.empty()) continue;  // it asks for nothing the boot could refuse
        // The counter gives each file a folder of its own ("privapp/1/", "privapp/2/"), so two
        // ROMs preparing the file for the same application cannot overwrite each other's copy. A
        // number used by a failed write is not reused.
        const std::string folder =
            workFolder_ + "privapp/" + std::to_string(++permissionFiles_) + "/";
        const std::string name = FileNamePart(*relative);
        if (!MakeFolderTree(folder) ||
            !WriteWholeFile(folder + name,
                            PrivappPermissionsXml(app->Manifest->Package, granted))) {
            sink.Report({JobEventKind::PrivAppWarning, app->FileName});
            continue;
        }
        // The folder is cut before its last "/", as DeviceFile folders carry none at the end;
        // FolderPart would keep it.
        files.push_back(
            {folder + name, relative->substr(0, relative->rfind('/')), name, app->FileName});
        sink.Report({.Kind = JobEventKind::PrivappPermissionsWritten,
                     .Subject = app->FileName,
                     .Output = device.RootName + *relative,
                     .Items = granted,
                     .Detail = app->Manifest->Package});
    }
    return files;
}

}  // namespace tolvin
