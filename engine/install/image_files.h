#pragma once

#include <string>

#include "engine/image/ext4_tree.h"
#include "engine/install/installed_files.h"

namespace tolvin::install {

// The files of a partition image by their paths on the phone: a system image's below /system,
// or from / when it is system-as-root (it holds /system/app or /system/build.prop itself);
// any other partition's below /<partition>.
InstalledFiles FilesOfImage(const std::string& partition, const block::ImageTree& tree);

// The files of an image with what the script itself put in on top (its own files win, as
// they were written after the partition).
void AddImageFiles(InstalledFiles& files, InstalledFiles imageFiles);

}  // namespace tolvin::install
