// Stands in for the program in the exchange tests: the same start-up step, and where the
// program would open its window it writes a line naming its build into window.log beside
// itself. Built twice with different build ids, so a test can tell the builds apart.
#include <fstream>
#include <string>

#include "update/executable_names.h"
#include "update/self_exchange.h"

#ifndef PROBE_BUILD_ID
#error "PROBE_BUILD_ID must name the build"
#endif

int main() {
    const std::string self = tolvin::RunningExecutablePath();
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    std::ofstream(folder + "trace.log", std::ios::app)
        << "started as " << self.substr(folder.size()) << " by " << PROBE_BUILD_ID << "\n";
    if (tolvin::RunStartupExchange() == tolvin::StartupOutcome::OpenWindow) {
        std::ofstream(folder + "window.log", std::ios::app)
            << "window opened by " << PROBE_BUILD_ID << "\n";
    }
    return 0;
}
