#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/rom/opened_rom.h"
#include "engine/rom/rom_work.h"

namespace tolvin {
class JobEventSink;
class StopSignal;
}  // namespace tolvin

namespace tolvin::block {

// A ROM package whose system partition is an image (a transfer list, a partition image, an
// A/B payload) rather than a system/ folder, handled in the job and the scan. Every step is
// reported as an event; partition files are taken out of the package into a private folder
// below the work folder, which is gone when these return. The package itself is only read.

// The job's part, for a package whose opening found it block-based. The value says whether
// the work's output was written. Packages of kinds that cannot be rebuilt are explained, and
// nothing is written for them.
//
// Transfer-list packages and plain ext4 system images get the staged packages (the stage
// root's system/app, system/priv-app, system/lib) and lose the removal entries (see
// ImageRemovalFor); the new package is built under a temporary name and renamed into place
// once every step, e2fsck -fn of the changed image included, went well.
bool RebuildBlockRom(const RomWork& work);

// The scan's part, for a block-based package: reports a ScanItem for each application its
// system image holds, where the image can be read (ext4, EROFS, a sparse image of either),
// and says what the package is; the value says whether the applications could be read.
// ScanDone is the caller's.
bool ScanBlockRom(const Workspace& workspace, const std::string& workFolder, const OpenedRom& rom,
                  JobEventSink& sink, StopSignal* stop);

// The application a removal entry names inside a partition's image, as "app/<Name>" or
// "priv-app/<Name>": the form a block scan reports ("/system/app/Foo", "/product/app/Foo"),
// with or without the leading "/" or "system/", or an .apk in its folder
// ("system/app/Foo/Foo.apk" names the folder). Applications below product/ or system_ext/
// are in those partitions. nullopt for an entry that names no application.
struct ImageRemoval {
    std::string Partition;  // "system", "product" or "system_ext"
    std::string Path;       // below the partition's root
    bool operator==(const ImageRemoval&) const = default;
};
std::optional<ImageRemoval> ImageRemovalFor(const std::string& entry);

// The archiver's arguments for writing newPackage from package's entries with names (files
// in the archiver's working folder) added or replaced; package itself is not written.
// store: the names are compressed data already and go in as they are.
std::vector<std::string> WritePackageArguments(const std::string& package,
                                               const std::string& newPackage,
                                               const std::vector<std::string>& names, bool store);

}  // namespace tolvin::block
