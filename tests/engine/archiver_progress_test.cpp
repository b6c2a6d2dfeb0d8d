// 7-Zip's own percentage, read from what -bsp1 prints: status segments wiped by backspaces.
#include "engine/archive/archiver_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

std::vector<int> Percentages(const std::vector<std::string>& pieces) {
    std::vector<int> seen;
    ArchiverProgressReader reader([&seen](int percent) { seen.push_back(percent); });
    for (const auto& piece : pieces) reader.Feed(piece);
    return seen;
}

TEST(ArchiverProgress, ReadsThePercentageThatOpensEachStatusSegment) {
    const std::string wipe(24, '\b');
    // As this machine's 7za prints it (see od -c of "7za a ... -bsp1 -bso0").
    const std::string transcript =
        "  0M Scan" + wipe + "  0%" + std::string(4, '\b') + "  3% + system/app/big.apk" + wipe +
        "  6% + system/app/big.apk" + wipe + " 10% + system/app/50% off.apk" + wipe + "100%" + wipe;
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"whole", {transcript}},
        {"a byte at a time",
         [&] {
             std::vector<std::string> bytes;
             for (const char c : transcript) bytes.emplace_back(1, c);
             return bytes;
         }()},
    };
    for (const auto& [name, pieces] : cases) {
        EXPECT_EQ(Percentages(pieces), (std::vector<int>{0, 3, 6, 10, 100})) << name;
    }
}

TEST(ArchiverProgress, NamesAndRepeatsAreNoProgress) {
    EXPECT_EQ(Percentages({" 5% + a" + std::string(8, '\b') + " 5% + b" + std::string(8, '\b')}),
              std::vector<int>{5});
    EXPECT_TRUE(Percentages({"Archive 50% done\n", "x 7% y\n", "999%\n", "%\n"}).empty());
}

}  // namespace
}  // namespace tolvin
