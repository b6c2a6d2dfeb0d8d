#pragma once

#include <string>

#include "engine/archive/listing_parser.h"
#include "engine/image/ext4_tree.h"
#include "engine/install/installed_files.h"

namespace tolvin::install {

// A file the package put somewhere, known by its entry's size and CRC-32 as listed, with the
// owner and mode recovery gives what it writes (root, 0644) until the script says otherwise.
InstalledFile FileOfEntry(const ArchiveEntry& entry);

// Where a partition written whole from an entry that holds no ext4 file system (a boot image)
// is kept among the files: its bytes are the entry's.
std::string WholePartitionPath(const std::string& partition);

// The files of a partition image by their paths on the phone: a system image's below /system,
// or from / when it is system-as-root;
// any other partition's below /<partition>. A system image is system-as-root when it holds
// /system/app, /system/priv-app, /system/build.prop or /system/etc, as Ext4Image tells.
InstalledFiles FilesOfImage(const std::string& partition, const block::ImageTree& tree);

// The files of an image with what the script itself put in on top (its own files win, as
// they were written after the partition).
void AddImageFiles(InstalledFiles& files, InstalledFiles imageFiles);

}  // namespace tolvin::install
