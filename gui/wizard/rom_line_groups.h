#pragma once

#include <map>

namespace tolvin {

// Where the window puts a job's next line so that the lines of ROMs worked on side by side stay
// together, each ROM's under the ones before it in the batch, while they come in live. The
// job's own lines go at the end.
class RomLineGroups {
public:
    // The row for the next line of rom (0: the job's own) in a list of rowCount rows; counts it.
    int Place(int rom, int rowCount);

private:
    int firstRow_ = -1;  // where the first ROM's lines begin; -1 before any
    std::map<int, int> lines_;
};

}  // namespace tolvin
