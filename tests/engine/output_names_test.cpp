// Each ROM of a job gets its own output name, predictably.
#include "engine/rom/output_names.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using Names = std::vector<std::string>;

TEST(OutputNames, NumberedNamesOfLongRomsStayWithinTheFileNameLimit) {
    std::string name = std::string(200, 'r');
    for (int i = 0; i < 17; ++i) name += "包";
    name += ".zip";  // 255 bytes, the longest name a file can have
    ASSERT_EQ(name.size(), 255u);
    const auto names = OutputNamesFor({"/a/" + name, "/b/" + name, "/c/" + name});
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], name);
    for (int i : {1, 2}) {
        const std::string& numbered = names[static_cast<size_t>(i)];
        EXPECT_LE(numbered.size(), 255u) << numbered;
        const std::string ending = " (" + std::to_string(i + 1) + ").zip";
        EXPECT_EQ(numbered.substr(numbered.size() - ending.size()), ending);
        // Only whole characters were given up.
        EXPECT_EQ(numbered.substr(0, 200), std::string(200, 'r'));
        EXPECT_EQ((numbered.size() - 200 - ending.size()) % 3, 0u) << numbered;
    }
}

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
