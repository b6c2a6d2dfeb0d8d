// The folders of the product are layers: a folder may include itself and the folders below
// it, never one above. A cycle between two folders is how a layer boundary quietly dissolves,
// so this test reads every product source and fails on the include that closes one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// fromFile holds more than a path: ProductIncludes stores the whole phrase "a includes b" in it,
// ready for the failure messages.
struct Include {
    std::string fromFile;
    std::string fromRoom;
    std::string toRoom;
};

// Engine and gui are split into rooms by their first sub-folder; the other layers are rooms.
std::string RoomOf(const std::string& path) {
    const auto first = path.find('/');
    if (first == std::string::npos) {
        return {};
    }
    const std::string top = path.substr(0, first);
    if (top == "engine" || top == "gui") {
        const auto second = path.find('/', first + 1);
        return second == std::string::npos ? top : path.substr(0, second);
    }
    return top;
}

// Used twice: these folders are searched for sources, and an include counts only if its path
// starts with one of them.
const std::vector<std::string> kProductFolders = {"engine", "services", "update", "gui", "app"};

std::vector<Include> ProductIncludes() {
    const fs::path root = TOLVIN_SOURCE_DIR;
    // Only includes in quotes match, so system and library headers in angle brackets are passed
    // over. The capture is the path between the quotes.
    const std::regex includeLine(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<Include> includes;
    for (const auto& folder : kProductFolders) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) {
                continue;
            }
            // generic_string gives forward slashes on every platform, which RoomOf needs to split
            // the path.
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            std::ifstream in(entry.path());
            std::string line;
            std::smatch match;
            while (std::getline(in, line)) {
                if (!std::regex_search(line, match, includeLine)) {
                    continue;
                }
                const std::string target = match[1];
                const std::string top = target.substr(0, target.find('/'));
                if (std::find(kProductFolders.begin(), kProductFolders.end(), top) ==
                    kProductFolders.end()) {
                    continue;  // generated headers and the like belong to no room
                }
                const std::string from = RoomOf(relative);
                const std::string to = RoomOf(target);
                // Includes within a room are dropped here, so the graph below has no edge from a
                // room to itself.
                if (from != to) {
                    includes.push_back({relative + " includes " + target, from, to});
                }
            }
        }
    }
    return includes;
}

// Lower index is lower layer. Rooms not listed are only held to the no-cycle rule.
const std::vector<std::string> kLayerOrder = {
    "engine/os", "engine/archive", "engine/image", "engine/install", "engine/rom",
    "engine/job", "services",      "update",       "gui",            "app"};

int LayerOf(const std::string& room) {
    for (std::size_t i = 0; i < kLayerOrder.size(); ++i) {
        // The added slash makes "gui/wizard" count as part of "gui", index 8, without letting a
        // folder such as "engine/romtools" pass for "engine/rom". A file directly in engine has
        // the room "engine", which matches nothing and gives -1.
        if (room == kLayerOrder[i] || room.rfind(kLayerOrder[i] + "/", 0) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

TEST(IncludeDirection, EveryIncludeGoesToTheSameOrALowerLayer) {
    const auto includes = ProductIncludes();
    // With no includes the loop below would check nothing and the test would pass, for example
    // after a wrong source folder.
    ASSERT_FALSE(includes.empty()) << "no product sources found under " << TOLVIN_SOURCE_DIR;
    for (const auto& include : includes) {
        const int from = LayerOf(include.fromRoom);
        const int to = LayerOf(include.toRoom);
        // -1 means the room has no layer. Comparing it would make such a room look lower than all
        // the others.
        if (from >= 0 && to >= 0) {
            // services (6) including engine/rom (4) passes, since 4 <= 6; the reverse fails.
            EXPECT_LE(to, from) << include.fromFile << ": " << include.toRoom << " is above "
                                << include.fromRoom;
        }
    }
}

TEST(IncludeDirection, NoTwoFoldersIncludeEachOther) {
    std::map<std::string, std::set<std::string>> edges;
    std::map<std::pair<std::string, std::string>, std::string> example;
    for (const auto& include : ProductIncludes()) {
        edges[include.fromRoom].insert(include.toRoom);
        // emplace keeps the first include found for a pair of rooms, and that one is quoted when
        // the pair is part of a cycle.
        example.emplace(std::make_pair(include.fromRoom, include.toRoom), include.fromFile);
    }
    // Depth-first search; a grey room reached again closes a cycle.
    std::map<std::string, int> colour;
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& room) {
        // 0 is a room not yet reached, 1 a room on the current path, 2 a finished one.
        colour[room] = 1;
        path.push_back(room);
        // edges[room] adds an empty set for a room that includes no other. Inserting into a
        // std::map leaves iterators and references valid, so this loop and the one over all edges
        // can go on.
        for (const auto& next : edges[room]) {
            if (colour[next] == 1) {
                std::string cycle;
                // The path may have led up to the cycle, so the report starts where next stands in
                // it. With path a, b, c and next b, it shows b to c and then c back to b.
                auto start = std::find(path.begin(), path.end(), next);
                for (auto it = start; it != path.end(); ++it) {
                    const auto& to = (it + 1 == path.end()) ? next : *(it + 1);
                    cycle += "\n  " + example[{*it, to}];
                }
                ADD_FAILURE() << "folders include each other:" << cycle;
            } else if (colour[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        // A finished room is not entered again, which keeps the search from repeating work when
        // several rooms include the same one.
        colour[room] = 2;
    };
    // Not every room can be reached from the first, so the search starts anew from each one still
    // unvisited.
    for (const auto& [room, targets] : edges) {
        if (colour[room] == 0) {
            visit(room);
        }
    }
}

TEST(IncludeDirection, RoomOfNamesSubFoldersOfEngineAndGuiOnly) {
    EXPECT_EQ(RoomOf("engine/os/file_ops.h"), "engine/os");
    EXPECT_EQ(RoomOf("gui/wizard/a/b.h"), "gui/wizard");
    EXPECT_EQ(RoomOf("services/http_client.h"), "services");
    EXPECT_EQ(RoomOf("engine/CMakeLists.txt"), "engine");
    EXPECT_EQ(LayerOf("gui/wizard"), LayerOf("gui"));
    EXPECT_LT(LayerOf("engine/rom"), LayerOf("engine/job"));
}
