// The partition a script's device names: by-name and logical paths, bare names, and devices known
// only by number, told by where they are mounted or what is written to them.
#include "engine/install/device_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin::install {
namespace {

TEST(DeviceNames, EachDeviceFormMapsToThePartitionItNames) {
    struct Case {
        std::string Device, MountPoint, List;
        std::optional<std::string> Partition;
    };
    const std::vector<Case> cases = {
        {"/dev/block/bootdevice/by-name/system", "", "", "system"},
        {"/dev/block/platform/msm_sdcc.1/by-name/system", "", "", "system"},
        {"/dev/block/platform/soc/1d84000.ufshc/by-name/vendor_b", "", "", "vendor_b"},
        {"/dev/block/by-name/super", "", "", "super"},
        {"/dev/block/mapper/product", "", "", "product"},
        {"/dev/block/mapper/system_ext/", "", "", "system_ext"},
        {"system", "", "", "system"},  // an MTD name, or what map_partition gives
        // Known only by number: the mount point or the transfer list tells.
        {"/dev/block/mmcblk0p12", "/system", "", "system"},
        {"/dev/block/mmcblk0p12", "/system_root", "", "system"},
        {"/dev/block/sda12", "", "system.transfer.list", "system"},
        {"/dev/block/mmcblk0p20", "", "vendor.transfer.list", "vendor"},
        {"mtd3", "/cache", "", "cache"},
        {"/dev/block/mmcblk0p12", "", "", std::nullopt},
        {"/dev/block/dm-4", "/mnt/x/y", "", std::nullopt},
        // A path that names nothing the install could map stays unknown, never guessed.
        {"/dev/block/bootdevice/by-name/../../sda", "", "", std::nullopt},
        {"/dev/block/by-name/sys tem", "", "", std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PartitionOfDevice(c.Device, c.MountPoint, c.List), c.Partition)
            << c.Device << " on " << c.MountPoint << " by " << c.List;
    }
}

}  // namespace
}  // namespace tolvin::install
