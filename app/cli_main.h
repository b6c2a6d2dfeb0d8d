#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tolvin {

class StopSignal;

// Whether a job shows its progress on err: a line redrawn in place, for a person watching.
enum class CliProgress {
    IfTerminal,  // when standard error is a terminal
    Always,
    Never,
};

// The whole command-line front end: parses arguments, runs the job or the scan on the
// engine, prints lines to out and problems (and a job's progress) to err, and returns the
// exit status.
int RunCli(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
           StopSignal* stop = nullptr, CliProgress progress = CliProgress::IfTerminal);

}  // namespace tolvin
