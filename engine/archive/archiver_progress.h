#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tolvin {

// Reads the percentage 7-Zip prints while it works when told -bsp1: status segments such as
// "  42% 3 + system/app/a.apk", each wiped with backspaces before the next. The percentage is
// the number that opens a segment, so a "50%" inside a file name never counts. Fed the output
// in pieces of any size; calls onPercent only when the percentage changes.
class ArchiverProgressReader {
public:
    explicit ArchiverProgressReader(std::function<void(int percent)> onPercent);
    void Feed(std::string_view bytes);

private:
    void EndSegment();

    std::function<void(int)> onPercent_;
    std::string segment_;
    int last_ = -1;
};

}  // namespace tolvin
