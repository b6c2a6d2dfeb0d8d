/*
 * Turns work counts into rising whole percentages, and maps a part's percentages onto its stretch
 * of the whole.
 */
#include "engine/os/progress.h"

#include <algorithm>
#include <utility>

namespace tolvin {

PercentCounter::PercentCounter(PercentHandler onPercent, std::uint64_t total)
    : onPercent_(std::move(onPercent)), total_(total) {}

void PercentCounter::Reach(std::uint64_t done) {
    if (!onPercent_) return;
    // Capping done at total_ keeps an overshoot at 100; 1 of 3 gives 33.
    const int percent = total_ == 0 ? 100 : static_cast<int>(std::min(done, total_) * 100 / total_);
    if (percent <= last_) return;
    last_ = percent;
    onPercent_(percent);
}

PercentHandler Stretch(const PercentHandler& whole, int from, int to) {
    if (!whole) return {};
    return [whole, from, to](int percent) { whole(from + (to - from) * percent / 100); };
}

}  // namespace tolvin
