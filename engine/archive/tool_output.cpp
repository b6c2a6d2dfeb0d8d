/*
 * Runs a program to its end and collects the start of its stdout in memory.
 */
#include "engine/archive/tool_output.h"

namespace tolvin::block {

ToolOutput RunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                        StopSignal* stop, size_t maxBytes) {
    ToolOutput output;
    RunRequest request;
    request.Program = program;
    request.Arguments = arguments;
    request.Stop = stop;
    request.OnStdout = [&output, maxBytes](std::string_view bytes) {
        // Text never grows past maxBytes, so this cannot wrap. Once room is 0, further bytes are
        // dropped; output of exactly maxBytes leaves Truncated false.
        const size_t room = maxBytes - output.Text.size();
        if (bytes.size() > room) output.Truncated = true;
        output.Text.append(bytes.substr(0, room));
    };
    output.Run = RunAndWait(request);
    return output;
}

}  // namespace tolvin::block
