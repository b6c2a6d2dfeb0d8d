#pragma once

#include <string>

namespace tolvin::testing {

// A fresh folder below $TMPDIR, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder with "/" appended.
    const std::string& Path() const { return path_; }
    // Path() + relative; creates the parent folders of the result.
    std::string File(const std::string& relative) const;

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace tolvin::testing
