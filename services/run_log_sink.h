#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/os/run_log.h"

namespace tolvin {

// The one way a line the user sees reaches the run log, for the window (its own lines
// included) and the command line alike. A log that cannot be written is told once through
// onFailure, never silently lost.
class RunLogSink {
public:
    using FailureReporter = std::function<void(const std::string& logFile)>;

    explicit RunLogSink(FailureReporter onFailure = {}, std::string logsFolder = "Logs/",
                        LocalClock clock = SystemLocalTime);

    void Record(std::string_view line);
    bool HasFailed() const { return failed_; }

private:
    FailureReporter onFailure_;
    std::string logsFolder_;
    LocalClock clock_;
    bool failed_ = false;
};

}  // namespace tolvin
