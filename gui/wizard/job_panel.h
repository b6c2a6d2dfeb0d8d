#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "engine/rom/job_events.h"
#include "services/job_progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvin {

class ElidingLabel;

// Step 3's progress below its lines: the ROMs being worked on, a bar for the whole job in
// bytes, the time taken and the time left, and a Cancel button while the job runs; for each
// running ROM a row with its own share and a button that stops it alone; at its end a summary,
// the full path of the output folder and a button that opens it. Its parts carry the object
// names "JobRomLabel", "JobProgressBar", "JobTimeLabel", "CancelButton", "OutputFolderLabel"
// and "OpenFolderButton"; each running ROM's row "RunningRom<n>" holds "RomProgressBar" and
// "StopRomButton".
class JobPanel : public QWidget {
    Q_OBJECT
public:
    using Clock = JobProgress::Clock;

    explicit JobPanel(const QFont& textFont, QWidget* parent = nullptr);

    // A job starts: nothing done, Cancel offered.
    void Begin();
    // Any event of the job.
    void OnEvent(const JobEvent& event);
    // Cancel was pressed: the job is being stopped.
    void ShowStopping();
    // Not running, not ended: nothing to show (a step 3 with nothing to do).
    void Clear();

    const JobProgress& Progress() const { return progress_; }
    QString OutputFolder() const { return outputFolder_; }
    // The height the panel needs for its three rows.
    int NeededHeight() const;

signals:
    void CancelClicked();
    void OpenFolderClicked();
    // The user wants this ROM (1-based, as in the batch) stopped while the others go on.
    void StopRomClicked(int rom);

private:
    void ShowProgress();
    void ShowRunningRoms();
    void ShowTime();
    void ShowEnd(const JobEvent& summary);

    JobProgress progress_;
    ElidingLabel* romLabel_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QPushButton* openFolder_;
    ElidingLabel* timeLabel_;
    ElidingLabel* folderLabel_;
    QWidget* romRows_;
    QTimer clockTick_;
    QString outputFolder_;
};

// Step 2 while one ROM is read: its name and a busy indicator; afterwards the name alone, so
// it stays clear whose applications are offered. Object names "ScanRomLabel", "ScanBusy".
class ScanStrip : public QWidget {
    Q_OBJECT
public:
    explicit ScanStrip(const QFont& textFont, QWidget* parent = nullptr);

    void ShowReading(const QString& romPath);
    void ShowRead(const QString& romPath);
    int NeededHeight() const;

private:
    ElidingLabel* label_;
    QProgressBar* busy_;
};

}  // namespace tolvin
