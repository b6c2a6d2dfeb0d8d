/*
 * Finds a line's row by adding the counts of lines placed for ROMs up to its own to a fixed start.
 */
#include "gui/wizard/rom_line_groups.h"

namespace tolvin {

int RomLineGroups::Place(int rom, int rowCount) {
    if (rom <= 0) return rowCount;
    if (firstRow_ < 0) firstRow_ = rowCount;
    int row = firstRow_;
    for (const auto& [other, lines] : lines_) {
        if (other > rom) break;
        row += lines;
    }
    ++lines_[rom];
    return row;
}

}  // namespace tolvin
