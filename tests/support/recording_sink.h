#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/messages.h"

namespace tolvin::testing {

// Keeps every message the engine sends, in order.
class RecordingSink : public MessageSink {
public:
    void Send(WorkerMessage message, const std::string& text) override {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(message, text);
    }
    std::vector<std::pair<WorkerMessage, std::string>> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::string> Texts(WorkerMessage message) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const auto& [m, text] : messages_) {
            if (m == message) texts.push_back(text);
        }
        return texts;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<WorkerMessage, std::string>> messages_;
};

}  // namespace tolvin::testing
