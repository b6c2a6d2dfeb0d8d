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
// ErofsImage): folders in app/ and priv-app/ that hold an .apk, and .apk files directly in them.
// A damaged image is a FileSystemError whose Detail says what is wrong (an ext4 image libext2fs
// cannot open at all is NotExt4, an EROFS image with what the reader does not know is
// CannotReproduce); an app/ or priv-app/ that is a link is ThroughLink. Other formats are
// NotExt4.
ImageApps ListImageApps(const std::string& imagePath, ImageFormat format, StopSignal* stop);

// The path a device mounts an application at: the image's root is /system unless the
// image itself is system-as-root.
std::string DeviceAppPath(const AppEntry& app, const std::string& root);

}  // namespace tolvin::block
