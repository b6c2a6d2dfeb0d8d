#pragma once

#include <string>

namespace tolvin {

// An executable's path split at its ".exe" ending. Builds for Windows carry the ending; the
// native builds have none, and the self-update names work on whatever is there.
struct ExecutableName {
    std::string Stem;    // the path without the ending
    std::string Ending;  // ".exe" (exact case) or empty

    // Stem + suffix + Ending: App.exe with "_new" -> App_new.exe, tolvin -> tolvin_new.
    std::string WithSuffix(const std::string& suffix) const { return Stem + suffix + Ending; }
};

ExecutableName SplitExecutableName(const std::string& path);

// The full path of the running executable ("" when it cannot be read).
std::string RunningExecutablePath();

}  // namespace tolvin
