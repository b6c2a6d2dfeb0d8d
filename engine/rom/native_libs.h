#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/listing_parser.h"
#include "engine/archive/rom_contents.h"
#include "engine/os/workspace.h"

namespace tolvin {

class JobEventSink;
class StopSignal;

// The native libraries an application package carries, lib/<abi>/<name>.so, by ABI. A system
// application does not get its libraries unpacked at install time the way a downloaded one
// does, so a pre-installed package needs them in system/lib beside it.

struct PackagedLibrary {
    std::string Entry;  // lib/<abi>/<name>.so inside the package
    std::string Name;   // <name>.so
    std::uint64_t Size = 0;
};

using LibrariesByAbi = std::map<std::string, std::vector<PackagedLibrary>>;

// The libraries in a package's listing, as the package manager itself would take them: files
// directly in lib/<abi>/ whose names start with "lib", end with ".so" and hold only letters,
// digits and "._+-". Anything else (links, deeper paths, odd names) is left alone.
LibrariesByAbi FindPackagedLibraries(const std::vector<ArchiveEntry>& packageEntries);

// The one ABI whose libraries go into system/lib of a ROM: armeabi-v7a, then armeabi; on an
// x86 ROM x86 comes first (an x86 phone runs ARM libraries through its translator, an ARM
// phone never runs x86 ones). Nothing when the package has none of them.
std::optional<std::string> ChooseLibraryAbi(const LibrariesByAbi& libraries, bool romIsX86);

// Whether a ROM is built for x86, from its listing and, when it has one, its build.prop text:
// build.prop's ro.product.cpu.abi decides when it is there (x86 or x86_64); without it, the
// ARM translator that only x86 phones carry (system/lib/libhoudini.so, system/lib/arm/) says
// x86; anything else is taken for ARM, as nearly every phone is.
bool RomIsX86(const RomContents& rom, std::optional<std::string_view> buildProp);

// Where a ROM package keeps build.prop.
inline constexpr std::string_view kBuildPropEntry = "system/build.prop";

// The libraries of the application packages of one job, extracted once per package and ABI
// into a work folder of the job and put into the staged tree of each ROM for that ROM's ABI.
class NativeLibraries {
public:
    // workFolder: a folder of the job's own (ends with "/"), made when needed.
    NativeLibraries(const Workspace& workspace, std::string workFolder);

    // Lists each staged application package (the job's own copy) and keeps those that carry
    // libraries. A package that cannot be listed carries none as far as the job can tell.
    void Inspect(const std::vector<std::string>& stagedPackages, StopSignal* stop = nullptr);

    bool Any() const { return !packages_.empty(); }
    // Whether the choice depends on the ROM's ABI: some package carries x86 libraries.
    bool DependsOnRomAbi() const;

    // Puts the libraries for a ROM into libFolder (the staged system/lib), one line per package,
    // and returns the files it put there, which the caller removes once the ROM is done.
    // A name already taken in libFolder (a chosen library, another package's) stays as it is,
    // and so does a library the ROM has itself (romHas, given the library's name): an
    // application's copy of libc.so or libssl.so in place of the ROM's keeps it from booting.
    std::vector<std::string> StageFor(bool romIsX86, const std::string& libFolder,
                                      const std::function<bool(const std::string&)>& romHas,
                                      JobEventSink& sink, StopSignal* stop = nullptr);

private:
    struct Package {
        std::string Path;
        std::string FileName;
        LibrariesByAbi Libraries;
        std::map<std::string, std::string> Extracted;  // ABI -> folder holding its libraries
        std::map<std::string, long> Failed;            // ABI -> the archiver's exit code
    };
    // The folder with the package's libraries of abi, extracted on first use.
    std::optional<std::string> Extract(Package& package, const std::string& abi, long& exitCode,
                                       StopSignal* stop);

    const Workspace& workspace_;
    std::string workFolder_;
    std::vector<Package> packages_;
    int extractions_ = 0;
};

}  // namespace tolvin
