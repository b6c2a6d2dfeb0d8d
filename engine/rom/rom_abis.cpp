/*
 * Works out which ABIs a ROM runs, from build.prop or else from the files it carries, and picks
 * those whose libraries an application should get. DeviceAbis prefers what build.prop names and
 * falls back on the set it is given. Order matters throughout: the lists run from most to least
 * preferred, and ChooseAbis takes the first match.
 */
#include "engine/rom/rom_abis.h"

#include <algorithm>
#include <charconv>

namespace tolvin {

namespace {

std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> items;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // Empty items are skipped, so "x86,,armeabi" gives two.
        if (!item.empty()) items.emplace_back(item);
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    }
    return items;
}

std::vector<std::string> Only32(const std::vector<std::string>& abis) {
    std::vector<std::string> narrow;
    std::copy_if(abis.begin(), abis.end(), std::back_inserter(narrow),
                 [](const std::string& abi) { return !IsAbi64(abi); });
    return narrow;
}

std::optional<int> SdkOf(std::string_view text) {
    const auto value = BuildProperty(text, "ro.build.version.sdk");
    int sdk = 0;
    if (!value) return std::nullopt;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), sdk);
    // The whole value has to be a positive number: "30" is taken, while "30a", "0" and one too
    // large for an int give nothing.
    if (error != std::errc() || end != value->data() + value->size() || sdk <= 0) {
        return std::nullopt;
    }
    return sdk;
}

}  // namespace

std::optional<std::string> BuildProperty(std::string_view text, std::string_view key) {
    std::optional<std::string> value;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        // The "=" must follow the key at once, so asking for ro.product.cpu.abilist does not pick
        // up the line for ro.product.cpu.abilist32. The size test keeps that index within the
        // line.
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=') {
            // No early return, so that a later setting of the same key replaces this one.
            value = std::string(line.substr(key.size() + 1));
        }
    }
    return value;
}

bool RomAbis::Is64Bit() const {
    return std::any_of(All.begin(), All.end(), [](const std::string& abi) { return IsAbi64(abi); });
}

RomAbis AbisFromBuildProp(std::string_view text) {
    RomAbis abis;
    abis.Sdk = SdkOf(text);
    if (const auto list = BuildProperty(text, "ro.product.cpu.abilist")) {
        abis.All = SplitList(*list);
        const auto list32 = BuildProperty(text, "ro.product.cpu.abilist32");
        // A 32-bit list that is set but empty is kept as empty; only a missing one is derived from
        // the full list.
        abis.Abis32 = list32 ? SplitList(*list32) : Only32(abis.All);
        // A list that is set but names nothing falls through to the older keys, and Abis32 is then
        // worked out afresh.
        if (!abis.All.empty()) return abis;
    }
    for (const char* key : {"ro.product.cpu.abi", "ro.product.cpu.abi2"}) {
        const auto abi = BuildProperty(text, key);
        // The two keys may name the same ABI, which is kept once.
        if (abi && !abi->empty() &&
            std::find(abis.All.begin(), abis.All.end(), *abi) == abis.All.end()) {
            abis.All.push_back(*abi);
        }
    }
    abis.Abis32 = Only32(abis.All);
    return abis;
}

RomAbis AbisFromContents(const RomContents& rom) {
    return AbisFromFiles([&rom](std::string_view path) {
        const std::string inPackage = "system/" + std::string(path);
        // Both are asked because lib64 is a folder and linker64 a file.
        return rom.HasFile(inPackage) || rom.HasFolder(inPackage);
    });
}

RomAbis AbisFromFiles(const std::function<bool(std::string_view)>& has) {
    const bool wide = has("lib64") || has("bin/linker64");
    const bool x86 = has("lib/libhoudini.so") || has("lib/arm") || has("lib64/libhoudini.so");
    RomAbis abis;
    // Example: lib64 together with lib/arm gives x86_64, x86, armeabi-v7a, armeabi.
    if (x86) {
        // An x86 phone runs ARM libraries through its translator, after its own.
        abis.All = wide ? std::vector<std::string>{"x86_64", "x86", "armeabi-v7a", "armeabi"}
                        : std::vector<std::string>{"x86", "armeabi-v7a", "armeabi"};
    } else {
        abis.All = wide ? std::vector<std::string>{"arm64-v8a", "armeabi-v7a", "armeabi"}
                        : std::vector<std::string>{"armeabi-v7a", "armeabi"};
    }
    abis.Abis32 = Only32(abis.All);
    return abis;
}

RomAbis DeviceAbis(const std::optional<std::string>& buildProp, RomAbis seen) {
    if (!buildProp) return seen;
    RomAbis told = AbisFromBuildProp(*buildProp);
    if (!told.All.empty()) return told;
    // Replaces whatever level seen had, even when build.prop gives none. Without a build.prop,
    // seen comes back untouched.
    seen.Sdk = told.Sdk;
    return seen;
}

bool IsAbi64(std::string_view abi) {
    return abi == "arm64-v8a" || abi == "x86_64" || abi == "mips64";
}

std::string IsaFolder(std::string_view abi) {
    if (abi == "arm64-v8a") return "arm64";
    // Both 32-bit ARM ABIs share one folder, so their libraries would land in the same place.
    if (abi == "armeabi-v7a" || abi == "armeabi") return "arm";
    return std::string(abi);  // x86, x86_64, mips and mips64 name their folders themselves
}

std::optional<AbiChoice> ChooseAbis(const RomAbis& rom, const std::set<std::string>& apkAbis) {
    // Walks the ROM's preference and only looks names up in the application's set, so the set's
    // alphabetical order has no effect.
    const auto firstCarried = [&apkAbis](const std::vector<std::string>& preference) {
        const auto found = std::find_if(preference.begin(), preference.end(),
                                        [&](const std::string& abi) { return apkAbis.count(abi); });
        return found == preference.end() ? std::optional<std::string>() : *found;
    };
    const auto primary = firstCarried(rom.All);
    if (!primary) return std::nullopt;
    AbiChoice choice{*primary, std::nullopt};
    // On a ROM running arm64-v8a, armeabi-v7a and armeabi, an application with arm64-v8a and
    // armeabi gets arm64-v8a and the companion armeabi. One with only armeabi-v7a gets that as
    // primary and no companion, as its primary is 32-bit already.
    if (IsAbi64(*primary)) choice.Companion = firstCarried(rom.Abis32);
    return choice;
}

}  // namespace tolvin
