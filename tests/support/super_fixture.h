#pragma once

#include <string>
#include <vector>

namespace tolvin::testing {

// Super images made and read by tests/support/make_super.py, a writer and reader of the
// logical partition metadata in Python's standard library alone: apart from the program's
// code, so each holds the other to the format.

// make_super.py write with args; throws when the script fails.
void WriteSuperWithScript(const std::vector<std::string>& args);

// make_super.py read: a line per fact (geometry, header, group, device, partition), or the
// empty text when the script refuses the image.
std::string DescribeSuperWithScript(const std::string& image);

// make_super.py extract: a partition's bytes, read through its extents; throws on failure.
std::string ExtractWithScript(const std::string& image, const std::string& partition,
                              const std::string& scratchPath);

}  // namespace tolvin::testing
