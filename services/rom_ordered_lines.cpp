#include "services/rom_ordered_lines.h"

#include <algorithm>

namespace tolvin {

void RomOrderedEvents::Take(const JobEvent& event) {
    if (event.Rom <= 0) {
        ReleaseAll();
        release_(event);
        return;
    }
    if (event.Rom > first_) {
        waiting_[event.Rom].push_back(event);
        return;
    }
    if (event.Rom < first_) {
        // Its ROM's lines are out already; holding it back would lose it.
        release_(event);
        return;
    }
    release_(event);
    if (event.Kind == JobEventKind::RomEnded) {
        ++first_;
        ReleaseWaiting();
    }
}

void RomOrderedEvents::ReleaseWaiting() {
    // The next ROM's events so far; when it has ended too, the one after it, and so on.
    for (auto next = waiting_.find(first_); next != waiting_.end(); next = waiting_.find(first_)) {
        const std::vector<JobEvent> events = std::move(next->second);
        waiting_.erase(next);
        bool ended = false;
        for (const JobEvent& event : events) {
            release_(event);
            ended = ended || event.Kind == JobEventKind::RomEnded;
        }
        if (!ended) return;
        ++first_;
    }
}

void RomOrderedEvents::ReleaseAll() {
    for (auto& [rom, events] : waiting_) {
        for (const JobEvent& event : events) release_(event);
        first_ = std::max(first_, rom + 1);
    }
    waiting_.clear();
}

}  // namespace tolvin
