#pragma once

#include <functional>
#include <map>
#include <vector>

#include "engine/rom/job_events.h"

namespace tolvin {

// Puts the events of ROMs worked on side by side back into the order of the batch, for those
// who write lines one after the other (the command line, the run log): the ROM first in line
// passes as it happens, a later ROM's events wait until every ROM before it has ended and then
// come together. One ROM at a time thus passes as it comes. The job's own events pass at once,
// after anything still waiting (they come before the first ROM or after the last).
class RomOrderedEvents {
public:
    using Release = std::function<void(const JobEvent&)>;

    explicit RomOrderedEvents(Release release) : release_(std::move(release)) {}

    void Take(const JobEvent& event);

private:
    void ReleaseWaiting();
    void ReleaseAll();

    Release release_;
    int first_ = 1;  // the ROM whose events pass as they happen
    std::map<int, std::vector<JobEvent>> waiting_;
};

}  // namespace tolvin
