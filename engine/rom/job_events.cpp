/*
 * Decides from an event's kind alone whether it gets repeated.
 */
#include "engine/rom/job_events.h"

namespace tolvin {

bool IsRecalledAtEnd(JobEventKind kind) {
    return kind == JobEventKind::VerifiedBootWarning || kind == JobEventKind::PrivAppWarning;
}

}  // namespace tolvin
