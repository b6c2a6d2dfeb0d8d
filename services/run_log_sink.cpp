/*
 * Appends lines to the run log and reports only the first failure; later lines are still tried,
 * because the append comes before the failed_ test.
 */
#include "services/run_log_sink.h"

#include <utility>

namespace tolvin {

RunLogSink::RunLogSink(FailureReporter onFailure, std::string logsFolder, LocalClock clock)
    : onFailure_(std::move(onFailure)),
      logsFolder_(std::move(logsFolder)),
      clock_(std::move(clock)) {}

void RunLogSink::Record(std::string_view line) {
    if (AppendRunLog(line, clock_, logsFolder_) || failed_) return;
    failed_ = true;
    if (onFailure_) onFailure_(logsFolder_ + RunLogFileName(clock_()));
}

}  // namespace tolvin
