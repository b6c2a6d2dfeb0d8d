/*
 * Checks how the processor ABIs of a ROM are found and which of an application's libraries fit
 * them. The ABIs come from the text of build.prop or, without it, are inferred from the files the
 * ROM carries. They are kept in order of preference, and ChooseAbis goes by that order when it
 * matches them with the set an APK has. IsaFolder then gives the folder name that belongs to an
 * ABI. The tests are tables of cases without shared state, so a case can be added without touching
 * the others.
 */
#include "engine/rom/rom_abis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

using Abis = std::vector<std::string>;

TEST(RomAbis, ReadFromBuildProp) {
    struct Case {
        const char* buildProp;
        Abis all;
        Abis abis32;
        std::optional<int> sdk;
    };
    // Some texts also test the reading of lines: one ends in a carriage return, which must not
    // stick to armeabi-v7a, and one has no line break after sdk=19, which must still be read.
    const std::vector<Case> cases = {
        {"ro.build.version.sdk=33\nro.product.cpu.abilist=arm64-v8a,armeabi-v7a,armeabi\n"
         "ro.product.cpu.abilist32=armeabi-v7a,armeabi\nro.product.cpu.abi=arm64-v8a\n",
         {"arm64-v8a", "armeabi-v7a", "armeabi"},
         {"armeabi-v7a", "armeabi"},
         33},
        // A 64-bit-only phone: no 32-bit list at all.
        {"ro.product.cpu.abilist=arm64-v8a\nro.product.cpu.abilist32=\n", {"arm64-v8a"}, {}, {}},
        // Without abilist32, the 32-bit ABIs of abilist in their order.
        {"ro.product.cpu.abilist=x86_64,x86,armeabi-v7a\r\n",
         {"x86_64", "x86", "armeabi-v7a"},
         {"x86", "armeabi-v7a"},
         {}},
        // Old ROMs: abi and abi2, the same value once.
        {"# comment\nro.product.cpu.abi=armeabi-v7a\nro.product.cpu.abi2=armeabi\n",
         {"armeabi-v7a", "armeabi"},
         {"armeabi-v7a", "armeabi"},
         {}},
        {"ro.product.cpu.abi=x86\nro.product.cpu.abi2=x86\nro.build.version.sdk=19",
         {"x86"},
         {"x86"},
         19},
        // The last setting wins; a version that is no number is none.
        {"ro.product.cpu.abi=armeabi\nro.product.cpu.abi=arm64-v8a\nro.build.version.sdk=Q\n",
         {"arm64-v8a"},
         {},
         {}},
        {"ro.product.model=Phone\n", {}, {}, {}},
    };
    for (const auto& c : cases) {
        const RomAbis abis = AbisFromBuildProp(c.buildProp);
        EXPECT_EQ(abis.All, c.all) << c.buildProp;
        EXPECT_EQ(abis.Abis32, c.abis32) << c.buildProp;
        EXPECT_EQ(abis.Sdk, c.sdk) << c.buildProp;
    }
}

TEST(RomAbis, TakenFromWhatTheRomCarriesWithoutBuildProp) {
    struct Case {
        std::vector<std::string> files;
        Abis all;
    };
    // Either lib64 or linker64 alone is enough for a 64-bit list, and the 32-bit ABIs follow it. A
    // folder system/lib/arm or the libhoudini library turns the answer from ARM to x86: with
    // lib64, the first ABI is then x86_64 instead of arm64-v8a.
    const std::vector<Case> cases = {
        {{"system/lib/libc.so"}, {"armeabi-v7a", "armeabi"}},
        {{"system/lib/libc.so", "system/lib64/libc.so"}, {"arm64-v8a", "armeabi-v7a", "armeabi"}},
        {{"system/bin/linker64"}, {"arm64-v8a", "armeabi-v7a", "armeabi"}},
        {{"system/lib/libhoudini.so"}, {"x86", "armeabi-v7a", "armeabi"}},
        {{"system/lib64/libc.so", "system/lib/arm/libc.so"},
         {"x86_64", "x86", "armeabi-v7a", "armeabi"}},
    };
    for (const auto& c : cases) {
        RomContents rom;
        for (const auto& file : c.files) rom.Add(ArchiveEntry{.Path = file});
        EXPECT_EQ(AbisFromContents(rom).All, c.all) << c.files.front();
    }
}

TEST(RomAbis, ChoosesAsThePackageManagerDoes) {
    const RomAbis arm64 = AbisFromBuildProp(
        "ro.product.cpu.abilist=arm64-v8a,armeabi-v7a,armeabi\n"
        "ro.product.cpu.abilist32=armeabi-v7a,armeabi\n");
    const RomAbis arm64Only = AbisFromBuildProp("ro.product.cpu.abilist=arm64-v8a\n");
    const RomAbis arm32 = AbisFromBuildProp("ro.product.cpu.abi=armeabi-v7a\n");
    const RomAbis x86 = AbisFromBuildProp("ro.product.cpu.abilist=x86,armeabi-v7a,armeabi\n");
    struct Case {
        const char* what;
        // Refers to one of the four locals above, which must live as long as the cases.
        const RomAbis& rom;
        std::set<std::string> apk;
        std::optional<std::string> primary;
        std::optional<std::string> companion;
    };
    // The primary is the first ABI in the ROM's order that the APK also has, and only a 64-bit
    // primary can bring a 32-bit companion. In the first case that gives arm64-v8a with
    // armeabi-v7a, and x86 is ignored. The set would sort armeabi before armeabi-v7a, so the case
    // of the better 32-bit ABI shows that the ROM's order decides.
    const std::vector<Case> cases = {
        {"64-bit app on a 64-bit ROM, with its 32-bit companion",
         arm64,
         {"arm64-v8a", "armeabi-v7a", "x86"},
         "arm64-v8a",
         "armeabi-v7a"},
        {"64-bit only app", arm64, {"arm64-v8a"}, "arm64-v8a", std::nullopt},
        {"32-bit only app on a 64-bit ROM", arm64, {"armeabi"}, "armeabi", std::nullopt},
        {"the ROM's better 32-bit ABI",
         arm64,
         {"armeabi", "armeabi-v7a"},
         "armeabi-v7a",
         std::nullopt},
        {"64-bit-only ROM refuses a 32-bit app",
         arm64Only,
         {"armeabi-v7a"},
         std::nullopt,
         std::nullopt},
        {"32-bit ROM ignores 64-bit libraries",
         arm32,
         {"arm64-v8a", "armeabi-v7a"},
         "armeabi-v7a",
         std::nullopt},
        {"x86 ROM prefers its own", x86, {"x86", "armeabi-v7a"}, "x86", std::nullopt},
        {"x86 ROM runs ARM through its translator",
         x86,
         {"armeabi-v7a"},
         "armeabi-v7a",
         std::nullopt},
        {"nothing the ROM runs", arm32, {"mips"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto choice = ChooseAbis(c.rom, c.apk);
        // No choice at all becomes an empty primary, so the refused applications go through the
        // same comparison as the others.
        EXPECT_EQ(choice ? std::optional(choice->Primary) : std::nullopt, c.primary) << c.what;
        EXPECT_EQ(choice ? choice->Companion : std::nullopt, c.companion) << c.what;
    }
}

TEST(RomAbis, LibraryFoldersByInstructionSet) {
    // Both 32-bit ARM ABIs share the folder arm, while the x86 names and mips stay as they are.
    const std::vector<std::pair<std::string, std::string>> folders = {
        {"arm64-v8a", "arm64"}, {"armeabi-v7a", "arm"}, {"armeabi", "arm"},
        {"x86_64", "x86_64"},   {"x86", "x86"},         {"mips", "mips"}};
    for (const auto& [abi, folder] : folders) EXPECT_EQ(IsaFolder(abi), folder) << abi;
}

}  // namespace
}  // namespace tolvin
