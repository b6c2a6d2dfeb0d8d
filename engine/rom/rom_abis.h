#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/rom_contents.h"

namespace tolvin {

// The ABIs a ROM's phone runs, and which of an application's native libraries it will load.

// The value of key in a build.prop text, if the key is set (the last setting wins, as init
// reads the file).
std::optional<std::string> BuildProperty(std::string_view text, std::string_view key);

struct RomAbis {
    // Every ABI the ROM runs, in its order of preference (on a 64-bit ROM its 64-bit ABIs
    // first), and the 32-bit ones among them in theirs. Empty when nothing could tell.
    std::vector<std::string> All;
    std::vector<std::string> Abis32;
    // ro.build.version.sdk, when build.prop says it.
    std::optional<int> Sdk;
    bool Is64Bit() const;
};

// The ABIs a build.prop names: ro.product.cpu.abilist (with ...abilist32), else
// ro.product.cpu.abi and abi2. All is empty when it names none.
RomAbis AbisFromBuildProp(std::string_view text);

// The ABIs a ROM without a telling build.prop runs, from what it carries: a 64-bit linker or
// system/lib64 makes it 64-bit; the ARM translator only x86 phones carry makes it x86.
RomAbis AbisFromContents(const RomContents& rom);
// The same from any tree: has tells whether a path below the system partition's root
// ("lib64", "bin/linker64") is there.
RomAbis AbisFromFiles(const std::function<bool(std::string_view)>& has);

// A device's ABIs: its build.prop's when it names them, else seen (what its files show); its
// SDK level from build.prop either way.
RomAbis DeviceAbis(const std::optional<std::string>& buildProp, RomAbis seen);

// build.prop is a few kilobytes; a larger one is no build.prop to go by.
inline constexpr std::size_t kBuildPropLimit = 1024 * 1024;

// Whether abi is one of the 64-bit ABIs (arm64-v8a, x86_64, mips64).
bool IsAbi64(std::string_view abi);

// The instruction-set folder Android loads an application's own libraries from:
// <app folder>/lib/<isa>/ (arm64, arm, x86_64, x86, mips64, mips).
std::string IsaFolder(std::string_view abi);

struct AbiChoice {
    std::string Primary;
    std::optional<std::string> Companion;  // the 32-bit ABI beside a 64-bit primary
};

// The ABIs whose libraries go in for an application carrying apkAbis: its best ABI the ROM
// runs, as the package manager picks it (the ROM's first that the package has), and on a
// 64-bit primary also the ROM's best 32-bit ABI the package has, for its 32-bit processes.
// Nothing when the ROM runs none of them.
std::optional<AbiChoice> ChooseAbis(const RomAbis& rom, const std::set<std::string>& apkAbis);

}  // namespace tolvin
