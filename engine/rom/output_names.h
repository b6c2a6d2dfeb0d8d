#pragma once

#include <set>
#include <string>
#include <vector>

namespace tolvin {

// The file name each ROM of a job is written to in NewRom, in the ROMs' order. Flashable ROMs
// are very often all called "update.zip": the first of a name keeps it, a later one gets
// "update (2).zip", "update (3).zip"... skipping names that another ROM of the job has, so
// every ROM gets its own output and the names are predictable.
// Names in unavailable (held by another running job) are skipped the same way.
std::vector<std::string> OutputNamesFor(const std::vector<std::string>& romPaths,
                                        const std::set<std::string>& unavailable = {});

// name with " (n)" put before its extension: "update.zip", 2 -> "update (2).zip".
std::string NumberedName(const std::string& name, int number);

}  // namespace tolvin
