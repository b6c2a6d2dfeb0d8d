#pragma once

#include <QString>
#include <optional>

#include "engine/rom/job_events.h"

namespace tolvin {

// The line the window shows for a job event, in the window's language: the catalogue's
// sentence (services/event_lines.h) as Qt translates it in its context, or its English when
// the window speaks English; with no translation the very line the run log records. Nothing
// for events that are not lines.
std::optional<QString> WindowLineFor(const JobEvent& event);

}  // namespace tolvin
