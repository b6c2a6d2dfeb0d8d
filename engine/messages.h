#pragma once

#include <string>

namespace tolvin {

// Numbers kept from the window messages the workers have always used, so logs and
// tests speak of the same events as the window.
enum WorkerMessage : int {
    UM_LOG_LINE = 1124,
    UM_JOB_DONE = 1125,
    UM_SCAN_DONE = 1127,
    UM_SCAN_ITEM = 1128,
};

// How the engine reports to whoever drives it (the window, the command line, a test).
// Send returns only when the receiver has handled the message, so lines keep their order
// and the text needs to live only for the call.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void Send(WorkerMessage message, const std::string& text) = 0;
};

}  // namespace tolvin
