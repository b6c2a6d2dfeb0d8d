#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image/block_image.h"
#include "engine/rom/rom_work.h"
#include "engine/rom/updater_script.h"

// A full update built with verification checks the partitions it wrote before it ends: a
// changed partition has other blocks and another hash, and the old check would fail on the
// phone after everything was written. The checks of the partition a rebuild changes are made
// true for the new image; one that cannot be fails the ROM instead.
namespace tolvin::block {

inline constexpr std::string_view kUpdaterScriptEntry =
    "META-INF/com/google/android/updater-script";
// Scripts are a few KiB; anything far larger is no script to be edited.
inline constexpr std::size_t kMaxUpdaterScriptBytes = 1024 * 1024;

struct ScriptChecks {
    bool Ok = true;  // false: the ROM cannot be rebuilt; the line that says why is told
    std::string Script;
    std::vector<RangeCheck> Checks;  // of the changed partitions' devices, as written
};

// The package's updater-script, taken out with the archiver, and its range checks of the
// devices written from the partitions' transfer lists. A range_sha1 of such a device in a form
// that cannot be rewritten, or one whose device is no literal, fails the ROM here, before the
// long work; so does a script that is too large or cannot be taken out. A package without the
// script has nothing to check.
ScriptChecks ReadScriptChecks(const RomWork& work, const std::vector<std::string>& partitions);

// What makes the checks of partition's device true for imagePath: each names the blocks the
// new list writes (its `new` and `zero` blocks: those it only erases may hold anything on the
// device) and their hash as imagePath holds them. Nothing when the partition has no checks;
// nullopt when the hash cannot be had (told, unless a stop came).
std::optional<std::vector<RangeCheckUpdate>> RangeCheckUpdates(const RomWork& work,
                                                               const ScriptChecks& checks,
                                                               const std::string& partition,
                                                               const std::string& imagePath,
                                                               const WriteBackResult& written);

// Writes the script into folder at kUpdaterScriptEntry with the updates put in, every other
// byte as it was; one line per device. False when the file cannot be written (told).
bool WriteScriptChecks(const RomWork& work, const ScriptChecks& checks,
                       std::vector<RangeCheckUpdate> updates, const std::string& folder);

}  // namespace tolvin::block
