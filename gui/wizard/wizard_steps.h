#pragma once

#include <QString>
#include <optional>

namespace tolvin {

// The wizard's three steps, in order.
enum class WizardStep {
    ChoosePackages,  // step 1: applications and libraries
    ChooseRoms,      // step 2: ROM packages, and for a single one what to remove from it
    RunJob,          // step 3: the pre-install job and its lines
};

// 0, 1 or 2.
int StepIndexOf(WizardStep step);
// Next and Previous stay within the three steps; at either end the step is entered again.
WizardStep StepAfter(WizardStep step);
WizardStep StepBefore(WizardStep step);

// What a step shows once it is entered.
struct StepLook {
    QString Caption;
    QString ListLabel;
    std::optional<QString> SelectText;  // unset: the Select button keeps its text
    bool ShowsFiles = true;             // the Select button and the file view; else the lines
};
StepLook LookOf(WizardStep step);

// Step 3's job, as far as the buttons are concerned.
enum class JobState {
    NotStarted,   // not at step 3, or entering it
    NothingToDo,  // no package or no ROM chosen: the user may go back or finish
    Running,
    Ended,
};

// Everything that decides which step buttons may be pressed.
struct StepSituation {
    WizardStep Step = WizardStep::ChoosePackages;
    JobState Job = JobState::NotStarted;
    bool ScanRunning = false;            // step 2's scan reports into step 2 and must end there
    bool WaitingForUpdateCheck = false;  // until the check has answered no step moves
};

struct StepButtons {
    bool Previous = false;
    bool Next = false;
    bool Finish = false;
    bool Select = false;
};

// Previous at step 2 and at step 3 with nothing to do or once the job ended; Next at steps 1 and 2;
// Finish at step 3 once nothing runs; Select always. A running scan holds Previous and Next, the
// update check holds Previous, Next and Select.
StepButtons ButtonsFor(const StepSituation& situation);

}  // namespace tolvin
