#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/rom/job_events.h"
#include "services/event_lines.h"

namespace tolvin::testing {

// Keeps every event the engine reports, in order, and shows them as the window would: a
// line event as its line, a scan item as its entry.
class RecordingSink : public JobEventSink {
public:
    void Report(const JobEvent& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<JobEvent> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The window messages with their texts; events that are not delivered to the window
    // (a ROM starting) are left out.
    std::vector<std::pair<WorkerMessage, std::string>> Messages() const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<WorkerMessage, std::string>> messages;
        for (const auto& event : events_) {
            const WorkerMessage message = MessageFor(event.Kind);
            if (message == UM_LOG_LINE) {
                if (auto line = LineFor(event)) messages.emplace_back(message, *line);
            } else {
                messages.emplace_back(message, event.Subject);
            }
        }
        return messages;
    }
    std::vector<std::string> Texts(WorkerMessage message) const {
        std::vector<std::string> texts;
        for (const auto& [m, text] : Messages()) {
            if (m == message) texts.push_back(text);
        }
        return texts;
    }

private:
    mutable std::mutex mutex_;
    std::vector<JobEvent> events_;
};

}  // namespace tolvin::testing
