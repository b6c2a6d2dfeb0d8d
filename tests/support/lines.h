#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace tolvin::testing {

// True when lines holds line (a reported text, an archive entry, an argument).
inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace tolvin::testing
