/*
 * Holds the wizard's step rules as functions of their arguments alone, with no widgets and no
 * stored state. The window moves with StepAfter or StepBefore, then takes texts from LookOf and
 * enabled buttons from ButtonsFor. An answer from ButtonsFor fits only the situation passed in, so
 * it must be asked again when the job, scan or update check changes.
 */
#include "gui/wizard/wizard_steps.h"

#include "gui/wizard/wizard_texts.h"

namespace tolvin {

int StepIndexOf(WizardStep step) {
    switch (step) {
        case WizardStep::ChoosePackages:
            return 0;
        case WizardStep::ChooseRoms:
            return 1;
        case WizardStep::RunJob:
            return 2;
    }
    // Reached only by a value outside the enumerators.
    return 0;
}

WizardStep StepAfter(WizardStep step) {
    return step == WizardStep::ChoosePackages ? WizardStep::ChooseRoms : WizardStep::RunJob;
}

WizardStep StepBefore(WizardStep step) {
    return step == WizardStep::RunJob ? WizardStep::ChooseRoms : WizardStep::ChoosePackages;
}

StepLook LookOf(WizardStep step) {
    namespace texts = wizard_texts;
    const int index = StepIndexOf(step);
    StepLook look;
    look.Caption = texts::StepCaption(index);
    look.ListLabel = texts::ListLabel(index);
    switch (step) {
        case WizardStep::ChoosePackages:
            look.SelectText = texts::SelectApkButton();
            break;
        case WizardStep::ChooseRoms:
            look.SelectText = texts::SelectRomButton();
            break;
        case WizardStep::RunJob:
            look.ShowsFiles = false;
            break;
    }
    return look;
}

StepButtons ButtonsFor(const StepSituation& situation) {
    // All four start false, so a case sets only what it allows: with a job Running, just Select
    // ends up true.
    StepButtons buttons;
    switch (situation.Step) {
        case WizardStep::ChoosePackages:
            buttons.Next = true;
            break;
        case WizardStep::ChooseRoms:
            buttons.Previous = !situation.ScanRunning;
            buttons.Next = !situation.ScanRunning;
            break;
        case WizardStep::RunJob:
            // While a job runs there is no way back: its packages are being written. Once it
            // has ended the choices may be changed and another job run.
            buttons.Previous =
                situation.Job == JobState::NothingToDo || situation.Job == JobState::Ended;
            buttons.Finish =
                situation.Job == JobState::NothingToDo || situation.Job == JobState::Ended;
            break;
    }
    buttons.Select = true;
    // Must come after the switch to override it: with an Ended job, Previous drops back to false
    // while Finish stays true.
    if (situation.WaitingForUpdateCheck) {
        buttons.Previous = buttons.Next = buttons.Select = false;
    }
    return buttons;
}

}  // namespace tolvin
