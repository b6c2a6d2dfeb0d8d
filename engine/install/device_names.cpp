#include "engine/install/device_names.h"

#include <cctype>

namespace tolvin::install {

namespace {

// A partition's name as Android spells them: letters, digits, '_' and '-' (system_a,
// vendor_boot, super-ext), never a path.
bool IsPartitionName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) == 0 && c != '_' && c != '-') return false;
    }
    return true;
}

// Names the kernel gives devices by number, which no partition table uses as a label.
bool IsNumberedDevice(std::string_view name) {
    for (const std::string_view prefix : {"mmcblk", "sd", "mtd", "mtdblock", "nvme", "loop", "dm-"}) {
        if (name.substr(0, prefix.size()) != prefix) continue;
        const std::string_view rest = name.substr(prefix.size());
        if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.back())) != 0) return true;
    }
    return false;
}

std::string_view LastPart(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> FromMountPoint(std::string_view mountPoint) {
    // "/system", "/system_root", "/vendor/" — one level below the root.
    while (!mountPoint.empty() && mountPoint.back() == '/') mountPoint.remove_suffix(1);
    if (mountPoint.size() < 2 || mountPoint.front() != '/') return std::nullopt;
    std::string_view name = mountPoint.substr(1);
    if (name.find('/') != std::string_view::npos) return std::nullopt;
    if (name == "system_root") name = "system";
    if (!IsPartitionName(name)) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> FromTransferList(std::string_view list) {
    list = LastPart(list);
    constexpr std::string_view kEnding = ".transfer.list";
    if (list.size() <= kEnding.size() || list.substr(list.size() - kEnding.size()) != kEnding) {
        return std::nullopt;
    }
    const std::string_view name = list.substr(0, list.size() - kEnding.size());
    if (!IsPartitionName(name)) return std::nullopt;
    return std::string(name);
}

}  // namespace

std::optional<std::string> PartitionOfDevice(std::string_view device, std::string_view mountPoint,
                                             std::string_view transferList) {
    while (!device.empty() && device.back() == '/') device.remove_suffix(1);
    const std::string_view last = LastPart(device);
    // Named when it is a name alone, or the entry right below a by-name or mapper folder.
    const std::size_t slash = device.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : LastPart(device.substr(0, slash));
    const bool named =
        slash == std::string_view::npos || folder == "by-name" || folder == "mapper";
    if (named && IsPartitionName(last) && !IsNumberedDevice(last)) return std::string(last);
    if (auto fromMount = FromMountPoint(mountPoint)) return fromMount;
    return FromTransferList(transferList);
}

}  // namespace tolvin::install
