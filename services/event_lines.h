#pragma once

#include <optional>
#include <string>

#include "engine/rom/job_events.h"

namespace tolvin {

// The line a user reads for an event, exactly as the window, the command line and the run log
// show it; nothing for events that are not lines (a ROM starting, the ends, scan results).
std::optional<std::string> LineFor(const JobEvent& event);

}  // namespace tolvin
