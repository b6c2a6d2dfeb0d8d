#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/rom/job_events.h"
#include "services/event_lines.h"
#include "services/rom_ordered_lines.h"

namespace tolvin::testing {

// What the window does with an event, told by its kind: a line to show, the job's end, an
// entry the scan found, the scan's end.
enum class Heard { Line, JobDone, ScanItem, ScanDone };

inline Heard HeardAs(JobEventKind kind) {
    switch (kind) {
        case JobEventKind::JobDone:
            return Heard::JobDone;
        case JobEventKind::ScanItem:
            return Heard::ScanItem;
        case JobEventKind::ScanDone:
            return Heard::ScanDone;
        default:
            return Heard::Line;
    }
}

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
    // What a reader of the lines hears, with the texts, in the order the command line and the
    // run log write them (the ROMs of a batch one after the other); events that are no line (a
    // ROM starting) are left out.
    std::vector<std::pair<Heard, std::string>> Messages() const {
        std::vector<std::pair<Heard, std::string>> messages;
        RomOrderedEvents inOrder([&messages](const JobEvent& event) {
            const Heard message = HeardAs(event.Kind);
            if (message == Heard::Line) {
                if (auto line = LineFor(event)) messages.emplace_back(message, *line);
            } else {
                messages.emplace_back(message, event.Subject);
            }
        });
        for (const auto& event : Events()) inOrder.Take(event);
        return messages;
    }
    std::vector<std::string> Texts(Heard message) const {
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
