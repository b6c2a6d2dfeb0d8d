// The desktop program: the exchange of executables after an update, else the wizard window
// with its update check; it ends when the window closes.
#include <csignal>

#include "app/vantrel_app.h"

int main(int argc, char** argv) {
    // Under a file-size limit (ulimit -f) a write past it fails with EFBIG, which the job
    // reports as a full disk, instead of killing the window with its work files left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    CVantrelApp application;
    return application.InitInstance(argc, argv);
}
