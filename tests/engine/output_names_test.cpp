// Each ROM of a job gets its own output name, predictably.
#include "engine/output_names.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using Names = std::vector<std::string>;

TEST(OutputNames, SameNamedRomsGetNumberedNamesThatNoOtherRomHas) {
    const std::vector<std::pair<Names, Names>> cases = {
        {{"/a/update.zip", "/b/rom.zip"}, {"update.zip", "rom.zip"}},
        {{"/a/update.zip", "/b/update.zip", "/c/update.zip"},
         {"update.zip", "update (2).zip", "update (3).zip"}},
        // A ROM that is itself called "update (2).zip" keeps its name.
        {{"/a/update.zip", "/b/update.zip", "/c/update (2).zip"},
         {"update.zip", "update (3).zip", "update (2).zip"}},
        {{"/a/rom", "/b/rom"}, {"rom", "rom (2)"}},
        {{"/a/x.tar.zip", "/b/x.tar.zip"}, {"x.tar.zip", "x.tar (2).zip"}},
        {{"/a/.zip", "/b/.zip"}, {".zip", ".zip (2)"}},
        {{}, {}},
    };
    for (const auto& [paths, expected] : cases) {
        EXPECT_EQ(OutputNamesFor(paths), expected) << (paths.empty() ? "" : paths.back());
    }
}

}  // namespace
}  // namespace tolvin
