// The desktop program: the exchange of executables after an update, else the wizard window
// with its update check; it ends when the window closes.
#include "app/vantrel_app.h"

int main(int argc, char** argv) {
    CVantrelApp application;
    return application.InitInstance(argc, argv);
}
