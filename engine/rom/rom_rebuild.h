#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/archive/listing_parser.h"
#include "engine/rom/rom_work.h"

namespace tolvin {

class JobEventSink;
class StopSignal;

// Writes the work's output: the package with the marked applications (and their ".odex"
// companions) removed and everything below the stage root added. What the package's opening
// listed is what the new package is checked against. The package itself is only read. The package
// is built under a temporary name and renamed into place only on success; a failed or stopped
// rebuild leaves an earlier file at the output path as it was.
//
// One archiver pass reads the source once and writes the new package once. Its result is
// judged by the new package's listing, not by its exit code alone (a removal makes 7-Zip warn
// and exit 1); when that pass fails, the rebuild falls back to a copy, one removal run and one
// add, so every entry still gets its own true line.
// newListing, when given, receives the new package's entries when the one pass's own check
// listed them, so the output check need not list the package again; nothing otherwise.
bool RebuildRom(const RomWork& work,
                std::optional<std::vector<ArchiveEntry>>* newListing = nullptr);

// The archiver arguments of the single pass that writes newPackage from source: the named
// files taken from the working folder, the named entries missing there left out.
std::vector<std::string> SinglePassArguments(const std::string& source,
                                             const std::string& newPackage,
                                             const std::vector<std::string>& names);
// The archiver arguments of a removal run and of an add run on a working copy.
std::vector<std::string> RemovalArguments(const std::string& package,
                                          const std::vector<std::string>& names);
std::vector<std::string> AddArguments(const std::string& package,
                                      const std::vector<std::string>& items);

}  // namespace tolvin
