#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvin::install {

// The partition a script's device argument names, as the emulated install maps it to an image
// file: the last part of a by-name path (/dev/block/bootdevice/by-name/system,
// /dev/block/platform/<bus>/by-name/system) or of a logical one (/dev/block/mapper/system),
// a bare partition name as MTD devices and map_partition() give it. A device known only by
// number (/dev/block/mmcblk0p12, /dev/block/sda12, /dev/mtd/mtd3) says nothing by itself:
// the mount point it is mounted on (/system) or the transfer list written to it
// (system.transfer.list) tells. Nothing when none of them does.
std::optional<std::string> PartitionOfDevice(std::string_view device,
                                             std::string_view mountPoint = {},
                                             std::string_view transferList = {});

}  // namespace tolvin::install
