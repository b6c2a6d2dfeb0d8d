#pragma once

#include <QString>
#include <optional>

#include "engine/rom/job_events.h"

namespace tolvin {

// The line the window shows for a job event, in the window's language: with no translation
// installed exactly the line the run log records (services/event_lines.h), under an English
// locale its English translation (a few kinds of line are not translated yet and stay as the
// log has them; window_lines.cpp names them). Nothing for events that are not lines.
std::optional<QString> WindowLineFor(const JobEvent& event);

}  // namespace tolvin
