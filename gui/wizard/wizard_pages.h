#pragma once

#include <QWidget>

class QCheckBox;
class QFont;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace tolvin {

class ElidingLabel;
class FileView;
class JobPanel;
class ScanStrip;

// The three steps of the window, one page each, laid out by Qt layouts so they grow with the
// window and with the text scaling. The pages hold controls only; what the controls mean is
// the window's (gui/wizard/wizard_window.h). Each control carries its name as object name,
// which is how others find them; the pages are "PackagesPage",
// "RomsPage" and "JobPage".

// Step 1: "ListLabel", "SelectButton", "FileView" and "ExtractLibrariesBox".
class PackagesPage : public QWidget {
    Q_OBJECT
public:
    PackagesPage(const QFont& textFont, QWidget* parent = nullptr);

    ElidingLabel* ListLabel;
    QPushButton* Select;
    FileView* Files;
    QCheckBox* ExtractLibraries;
};

// Step 2: "ListLabel", "SelectButton", "FileView", the "ScanStrip" of the ROM being read,
// "ScanLines" with what the scan has to say, "SystemSizeEdit" (with its "SystemSizeLabel")
// for the system partition's size in bytes, "ParallelRomsSpin" (with its "ParallelRomsLabel")
// for how many ROMs are worked on at once, "VerifyInstallCheck" for the install proof of each
// new package, and "JobOutlineLabel", the last look at the job the Next button will run.
class RomsPage : public QWidget {
    Q_OBJECT
public:
    RomsPage(const QFont& textFont, QWidget* parent = nullptr);

    ElidingLabel* ListLabel;
    QPushButton* Select;
    FileView* Files;
    ScanStrip* Scan;
    QListWidget* ScanLines;
    QLabel* SystemSizeLabel;
    QLineEdit* SystemSize;
    QLabel* ParallelRomsLabel;
    QSpinBox* ParallelRoms;
    QCheckBox* VerifyInstall;
    ElidingLabel* Outline;
};

// Step 3: "ListLabel", "StatusList" with the job's lines, and the "JobPanel" below it.
class JobPage : public QWidget {
    Q_OBJECT
public:
    JobPage(const QFont& textFont, QWidget* parent = nullptr);

    ElidingLabel* ListLabel;
    QListWidget* StatusList;
    JobPanel* Job;
};

}  // namespace tolvin
