#pragma once

namespace tolvin {

// The program's start: the step of an exchange of executables when the name says so,
// otherwise the wizard window with the update check on its start-up timer.
class CVantrelApp {
public:
    // Returns the process's exit status; the program ends when it returns.
    int InitInstance(int& argc, char** argv);
};

}  // namespace tolvin

using tolvin::CVantrelApp;
