#pragma once

#include <cstdint>
#include <functional>

namespace tolvin {

// Hears how far a piece of work has come, as a whole percentage from 0 to 100.
using PercentHandler = std::function<void(int percent)>;

// Turns the work done out of a known total into whole percentages and tells each new one
// once. A total of 0 is all done at the first step.
class PercentCounter {
public:
    PercentCounter(PercentHandler onPercent, std::uint64_t total);
    // done: the work finished so far; less than an earlier value tells nothing.
    void Reach(std::uint64_t done);

private:
    PercentHandler onPercent_;
    std::uint64_t total_;
    int last_ = -1;
};

// One part of a larger piece of work: the part's 0 to 100 is told to whole as the stretch
// from..to. An empty whole stays empty, so a part nobody follows costs nothing.
PercentHandler Stretch(const PercentHandler& whole, int from, int to);

}  // namespace tolvin
