#pragma once

class QDialog;
class QFont;
class QListWidget;
class QPushButton;

namespace tolvin {

class ElidingLabel;
class FileView;

// The wizard's controls, owned by the window they were made in. Each also carries its name
// as object name ("SelectButton", "PreviousButton", "StepCaption", "ListLabel", "NextButton",
// "FinishButton", "FileView", "StatusList"), which is how others find them.
struct WizardControls {
    QPushButton* Select = nullptr;
    QPushButton* Previous = nullptr;
    ElidingLabel* StepCaption = nullptr;
    ElidingLabel* ListLabel = nullptr;
    QPushButton* Next = nullptr;
    QPushButton* Finish = nullptr;
    FileView* Files = nullptr;
    QListWidget* StatusList = nullptr;
};

// Makes the window a fixed-size wizard with its controls in tab order and lays them out from
// the dialog units of the shell dialog font: the window is 465 x 275 units, and a control
// whose text, drawn in the larger wizardFont, needs more room than its units give grows
// around its centre. The step's texts and which controls show are the step logic's.
WizardControls BuildWizardLayout(QDialog& window, const QFont& wizardFont);

}  // namespace tolvin
