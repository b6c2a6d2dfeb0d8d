#include <csignal>
#include <iostream>
#include <thread>

#include "app/cli_main.h"
#include "engine/os/stop_signal.h"

// Ctrl-C or a TERM stops the archiver and lets the job clean up its work files instead of
// leaving them (and a running archiver) behind.
int main(int argc, char** argv) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A closed output is noticed where it is written, and turned into a stop there.
    std::signal(SIGPIPE, SIG_IGN);
    // Under a file-size limit (ulimit -f) a write past it fails with EFBIG, which the job
    // reports as a full disk, instead of killing the program with its work files left behind.
    std::signal(SIGXFSZ, SIG_IGN);

    // Static: the waiting thread may still run while main returns.
    static tolvin::StopSignal stop;
    std::thread([stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        stop.RequestStop();
    }).detach();

    std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = tolvin::RunCli(arguments, std::cout, std::cerr, &stop);
    return stop.StopRequested() ? 130 : status;
}
