#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "engine/rom/job_events.h"
#include "engine/rom/job_inputs.h"
#include "engine/os/workspace.h"
#include "gui/update/update_check_host.h"
#include "gui/wizard/removal_model.h"
#include "gui/wizard/wizard_layout.h"
#include "gui/wizard/wizard_options.h"
#include "gui/wizard/wizard_steps.h"
#include "gui/wizard/wizard_texts.h"
#include "gui/wizard/wizard_workers.h"
#include "services/app_settings.h"
#include "services/run_log_sink.h"

namespace tolvin {

class WizardPrompts;

// The program's main window: a fixed-size three-step wizard. Step 1 collects application
// packages and libraries, step 2 ROM packages (and, for a single ROM, the pre-installed
// applications to remove), step 3 runs the pre-install job and shows its lines. Its controls
// are found by their object names (see WizardControls).
class CVantrelDlg : public QDialog, public UpdateCheckHost {
    Q_OBJECT
public:
    explicit CVantrelDlg(WizardOptions options = {}, QWidget* parent = nullptr);
    ~CVantrelDlg() override;

    // Runs once, on the first tick of the start-up timer. It must not block: a check that
    // waits for an answer holds the steps with SetWaitingForUpdateCheck meanwhile.
    void SetStartupCheck(std::function<void()> check) { startupCheck_ = std::move(check); }

    // The start-up update check's view of the window.
    QWidget* HostWindow() override { return this; }
    void SetCaption(const QString& caption) override { setWindowTitle(caption); }
    void SetWaitingForUpdateCheck(bool waiting) override;
    void CloseForUpdate() override { OnClose(); }
    bool HostClosed() const override { return closing_; }

    // Closes the window at any step, also while a worker runs: the worker is stopped (its
    // archiver killed), no event of it reaches the window any more, and the window waits
    // for it only briefly. The title bar's close button asks first while a job runs.
    void OnClose();

    // Lays the window out for the current step; on entering step 3 it starts the job.
    void EnterStep();
    void OnNext();
    void OnPrevious();
    void OnSelect();
    // Files chosen in the picker or dropped on the window, taken into the step's list: a file
    // already listed is not listed again, and in step 1 a file whose name another listed file
    // has is refused with a box. Step 1 takes only what its picker's first filter shows; the
    // rest, with the names in refused, is told in one box.
    void AddChosenFiles(const QStringList& paths, QStringList refused = {});
    // Stops the running job; the window stays, with the job's lines and its end.
    void OnCancelJob();
    void OnOpenOutputFolder();

    // What a worker reports, handled on the window's thread.
    void OnLogLine(const JobEvent& event);
    void OnJobDone();
    void OnScanItem(const QString& entry);
    void OnScanDone();

    WizardStep Step() const { return step_; }
    int StepIndex() const { return StepIndexOf(step_); }
    const QStringList& PackageList() const { return packageList_; }
    const QStringList& RomList() const { return romList_; }
    // Those of PackageList that go to priv-app.
    const QStringList& PrivilegedList() const { return privilegedList_; }
    const RemovalModel& Removal() const { return removal_; }
    const JobInputs& Inputs() const { return jobInputs_; }
    const Workspace& WorkFolders() const { return workspace_; }
    bool ArchiverFound() const { return archiverFound_; }
    bool ScanRunning() const { return removal_.Scanning(); }
    bool WorkerRunning() const { return workers_.Running(); }
    bool JobRunning() const { return job_ == JobState::Running; }

public slots:
    // Enter and Esc never end the wizard; only closing and Finish do.
    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void OnInitDialog();
    void OnStartupTimer();
    void OnFileViewClick(int row);
    void OnFileViewContextMenu(int row, const QPoint& globalPos);
    void OnFileViewDelete(int row);
    void OnDeleteCommand();
    // Marks the application at row for removal, or takes its mark back. An application the
    // ROM cannot do without is marked only after the user confirms it.
    void ToggleMark(int row);
    // Moves the application at row of step 1 between app and priv-app.
    void TogglePrivileged(int row);
    // Removal lists: read into the job's list for every ROM, or written from the marks and
    // the loaded list.
    void LoadRemovalList();
    void SaveRemovalList();
    // The step's list label, with the loaded removal list's size in step 2.
    void ApplyListLabel();
    // Takes the file at row out of step 1's or step 2's list.
    void RemoveListedFile(int row);
    // True while files may be added: steps 1 and 2 before any removal was asked for.
    bool ChoosingFiles() const;
    // Which list shares the list area with which strip, for the current state.
    void ApplyListArea();
    void AskForRemoval();
    void StartJob();
    void DispatchWorkerEvent(const JobEvent& event);
    // A line of step 3, shown and recorded in the run log.
    void ShowLine(const wizard_texts::LoggedLine& line);
    enum class LineLook { Plain, Warning, Failure };
    void AddStatusLine(const QString& line, LineLook look = LineLook::Plain);
    void ApplyStepButtons();

    WizardOptions options_;
    AppSettings settings_;
    std::shared_ptr<WizardPrompts> prompts_;
    QIcon appIcon_;
    RunLogSink runLog_;
    QFont wizardFont_;
    QList<QIcon> fileIcons_;
    WizardControls controls_;

    WizardStep step_ = WizardStep::ChoosePackages;
    JobState job_ = JobState::NotStarted;
    bool waitingForUpdateCheck_ = false;

    QStringList packageList_;
    QStringList romList_;
    QStringList privilegedList_;
    RemovalModel removal_;
    JobInputs jobInputs_;
    Workspace workspace_;
    bool archiverFound_ = false;

    int clickedItemIndex_ = -1;
    QString clickedItemText_;
    QString clickedItemEntry_;

    bool closing_ = false;
    bool stopRequested_ = false;
    QTimer startupTimer_;
    std::function<void()> startupCheck_;
    WizardWorkers workers_;
};

}  // namespace tolvin

using tolvin::CVantrelDlg;
