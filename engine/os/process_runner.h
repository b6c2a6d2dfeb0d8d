#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

class StopSignal;

struct RunRequest {
    std::string Program;                 // full path, or a bare name looked up on PATH
    std::vector<std::string> Arguments;  // passed as they are: no shell ever sees them
    std::string WorkingFolder{};         // empty: the caller's
    // Receives the child's stdout through a pipe as it arrives, in pieces of any size, on the
    // caller's thread. Empty: stdout goes to /dev/null. No file is ever written for it.
    std::function<void(std::string_view bytes)> OnStdout{};
    StopSignal* Stop = nullptr;  // may be null
    // "NAME=value" settings the child has on top of the caller's environment, replacing the
    // caller's value of the same name.
    std::vector<std::string> Environment{};
};

inline constexpr std::size_t kErrorTailBytes = 4096;

struct RunResult {
    bool Started = false;  // false when the program could not be started at all
    int ExitCode = -1;     // the child's exit status; 128 + signal when it was killed
    bool Stopped = false;  // ended by a stop request
    // The end of what the child wrote to stderr (at most kErrorTailBytes): the program's own
    // words for what went wrong, for a failure line to quote.
    std::string ErrorTail{};
    bool Succeeded() const { return Started && !Stopped && ExitCode == 0; }
};

// Starts the program and waits for its end, handing its stdout to OnStdout until the child
// closes it (or a stop ends the child). stdin is /dev/null; the end of stderr is kept.
RunResult RunAndWait(const RunRequest& request);

// Starts the program detached (its own session), without waiting. False when it could not
// be started.
bool StartDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace tolvin
