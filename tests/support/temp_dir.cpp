/*
 * Gives tests a folder of their own and whole-file reading and writing, in binary mode so that
 * bytes such as "\r\n" pass unchanged.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/os/file_ops.h"
#include "engine/os/path_rules.h"
#include "engine/os/workspace.h"

namespace tolvin::testing {

TempDir::TempDir() {
    path_ = MakeUniqueFolder(PlatformTempFolder(), "tolvin-test-");
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    RemoveTree(path_);
}

// Only the parent folders are made, not the file: "a/b.txt" creates "a" and returns the full path.
std::string TempDir::File(const std::string& relative) const {
    const std::string full = path_ + relative;
    const std::string folder = FolderPart(full);
    if (!folder.empty()) MakeFolderTree(folder);
    return full;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives the empty text, just as an empty file does.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace tolvin::testing
