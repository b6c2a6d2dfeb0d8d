#pragma once

class QDialog;
class QFont;
class QCheckBox;
class QListWidget;
class QPushButton;

#include <QRect>

namespace tolvin {

class ElidingLabel;
class FileView;
class JobPanel;
class ScanStrip;

// The wizard's controls, owned by the window they were made in. Each also carries its name
// as object name ("SelectButton", "PreviousButton", "StepCaption", "ListLabel", "NextButton",
// "FinishButton", "FileView", "StatusList", "ScanStrip", "JobPanel", "ExtractLibrariesBox"), which
// is how others find them.
struct WizardControls {
    QPushButton* Select = nullptr;
    QPushButton* Previous = nullptr;
    ElidingLabel* StepCaption = nullptr;
    ElidingLabel* ListLabel = nullptr;
    QPushButton* Next = nullptr;
    QPushButton* Finish = nullptr;
    FileView* Files = nullptr;
    QListWidget* StatusList = nullptr;
    // Below the file view in step 2 while one ROM is read or cleaned, and below the lines in
    // step 3: they share the list area with the list above them.
    ScanStrip* Scan = nullptr;
    JobPanel* Job = nullptr;
    // Step 1's choice to take the native libraries out of the applications, below its list.
    QCheckBox* ExtractLibraries = nullptr;

    // The list area, whole and as it is shared with each strip.
    QRect ListArea;
    QRect ListAboveScan;
    QRect ListAboveJob;
    QRect ListAboveOption;
};

// Makes the window a fixed-size wizard with its controls in tab order and lays them out from
// the dialog units of the shell dialog font: the window is 465 x 275 units, and a control
// whose text, drawn in the larger wizardFont, needs more room than its units give grows
// around its centre. The step's texts and which controls show are the step logic's.
WizardControls BuildWizardLayout(QDialog& window, const QFont& wizardFont);

}  // namespace tolvin
