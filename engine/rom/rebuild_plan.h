#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/archive/rom_contents.h"
#include "engine/rom/removal_rules.h"

namespace tolvin {

// A file waiting in the staged tree, by its path inside the package ("system/app/a.apk").
struct StagedFile {
    std::string Path;
    std::uint64_t Size = 0;
};

// Every file below stageRoot (links are not followed), in a stable order.
std::vector<StagedFile> StagedFiles(const std::string& stageRoot);

// What one rebuild is to do to a package: take out the removals, put in the staged files.
struct RebuildPlan {
    std::vector<RemovalTarget> Removals;
    std::vector<StagedFile> Staged;
    bool Empty() const { return Removals.empty() && Staged.empty(); }
};

// The files the new package must hold, exactly: the source's, less what the removals take
// out, with every staged file in (replacing a source file of the same path).
RomContents ExpectedContents(const RomContents& source, const RebuildPlan& plan);

// True when built holds exactly the expected files with their sizes: nothing missing,
// nothing left that was to go, nothing else changed.
bool MatchesPlan(const RomContents& source, const RebuildPlan& plan, const RomContents& built);

}  // namespace tolvin
