#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gui/common/wizard_prompts.h"
#include "services/app_settings.h"

namespace tolvin {

// What the wizard window is started with. The defaults are the program's normal start;
// tests and benchmarks point it at their own folders and answer its prompts.
struct WizardOptions {
    // Unset: read from the settings file.
    std::optional<AppSettings> Settings;
    // Root of Temp/ and NewRom/. Empty: the program folder, or the user's data folder
    // ($XDG_DATA_HOME/tolvin/) when the program folder is not writable.
    std::string WorkRoot;
    // The job's settling pause at its start.
    int JobPauseMs = 1000;
    // Unset: the real file picker, message boxes and popup menu.
    std::shared_ptr<WizardPrompts> Prompts;
};

}  // namespace tolvin
