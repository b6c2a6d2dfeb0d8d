#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tolvin {

class StopSignal;

// The whole command-line front end: parses arguments, runs the job or the scan on the
// engine, prints lines to out and problems to err, and returns the exit status.
int RunCli(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
           StopSignal* stop = nullptr);

}  // namespace tolvin
