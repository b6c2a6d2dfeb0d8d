#pragma once

#include <string>
#include <vector>

#include "engine/image/block_steps.h"
#include "engine/image/ext4_image.h"
#include "engine/rom/rom_layout.h"

namespace tolvin {
class StopSignal;
}

namespace tolvin::block {

struct ImageApps {
    BlockFailure Failure = BlockFailure::None;
    std::string Detail;
    std::vector<AppEntry> Apps;  // Path as inside the image: "/system/app/Foo" or "/app/Foo"
    std::string Root;            // "/system" for system-as-root images
    bool Ok() const { return Failure == BlockFailure::None; }
};

// The applications of an ext4 image (read with libext2fs) or an EROFS image (read with
// dump.erofs, which Debian's erofs-utils carries). Other formats are NotExt4.
ImageApps ListImageApps(const std::string& imagePath, ImageFormat format, StopSignal* stop);

// The path a device mounts an application at: the image's root is /system unless the
// image itself is system-as-root.
std::string DeviceAppPath(const AppEntry& app, const std::string& root);

// The names in a `dump.erofs --ls` listing with their file types (1 file, 2 folder), "." and
// ".." left out.
struct ErofsName {
    std::string Name;
    int Type = 0;
};
std::vector<ErofsName> ParseErofsFolder(const std::string& listing);

// The dump.erofs to run: /usr/bin first, then PATH.
std::string FindDumpErofs();

}  // namespace tolvin::block
