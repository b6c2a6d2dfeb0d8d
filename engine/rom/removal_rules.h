#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/rom_contents.h"

namespace tolvin {

// Why a removal entry is not passed to the archiver.
enum class RemovalRefusal {
    None,
    EmptyName,          // nothing named
    WholePackage,       // "/" and the like: the package's root
    AboveApplications,  // a folder that holds more than one application (system/app, system,
                        // META-INF/...): removing it would empty the package of far more
    NotInRom,           // the package has no such file, nor such an application folder
};

// What a removal takes out of one package: the entry as given, and the names the archiver
// gets for it (the file and its ".odex" companion when the package has one, or the
// application's folder).
struct RemovalTarget {
    std::string Entry;
    std::vector<std::string> Names;
    bool IsFolder = false;
};

// A removal must name a file entry of the package, or the folder of an application that lives
// in a folder of its own (system/app/Maps, holding Maps.apk). Anything else is refused.
RemovalRefusal PlanRemoval(std::string_view entry, const RomContents& rom, RemovalTarget& target);

// True when path (in the package) is, or lies below, what target takes out.
bool RemovesPath(const RemovalTarget& target, std::string_view path);

}  // namespace tolvin
