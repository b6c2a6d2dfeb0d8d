#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "engine/os/workspace.h"
#include "engine/rom/job_events.h"
#include "engine/rom/job_inputs.h"
#include "gui/common/update_check_host.h"
#include "gui/wizard/removal_model.h"
#include "gui/wizard/rom_line_groups.h"
#include "gui/wizard/wizard_choices.h"
#include "gui/wizard/wizard_options.h"
#include "gui/wizard/wizard_steps.h"
#include "gui/wizard/wizard_texts.h"
#include "gui/wizard/wizard_workers.h"
#include "services/app_settings.h"
#include "services/rom_ordered_lines.h"
#include "services/run_log_sink.h"
#include "services/sentence.h"

class QPushButton;
class QStackedWidget;

namespace tolvin {

class ElidingLabel;
class FileView;
class JobPage;
class PackagesPage;
class RomsPage;
class WizardPrompts;

// The program's main window: a three-step wizard over the user's choices (WizardChoices).
// Step 1 collects application packages and libraries, step 2 ROM packages (and, for a single
// ROM, the pre-installed applications to remove), step 3 runs the pre-install job and shows
// its lines. Each step is a page of its own; the choices outlive the pages, so going back and
// forth keeps them, and a job may be run again after the first. Its controls are found by
// their object names ("StepCaption", "PreviousButton", "NextButton", "FinishButton" and the
// pages' own, gui/wizard/wizard_pages.h).
class WizardWindow : public QDialog, public UpdateCheckHost {
    Q_OBJECT
public:
    explicit WizardWindow(WizardOptions options = {}, QWidget* parent = nullptr);
    ~WizardWindow() override;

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

    // Shows the current step's page; on entering step 3 it checks the request and starts the
    // job.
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
    const WizardChoices& Choices() const { return choices_; }
    const QStringList& PackageList() const { return choices_.Packages; }
    const QStringList& RomList() const { return choices_.Roms; }
    // Those of PackageList that go to priv-app.
    const QStringList& PrivilegedList() const { return choices_.Privileged; }
    const RemovalModel& Removal() const { return choices_.Removal; }
    // What the last job was asked to do, or the choices' job before any ran.
    JobInputs Inputs() const;
    const Workspace& WorkFolders() const { return workspace_; }
    bool ArchiverFound() const { return archiverFound_; }
    bool ScanRunning() const { return choices_.Removal.Scanning(); }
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
    void BuildWindow();
    void OnInitDialog();
    void OnStartupTimer();
    // The page of the current step's file list: step 1's or step 2's.
    FileView* CurrentFiles() const;
    QPushButton* CurrentSelect() const;
    // Fills a page's file view from the choices, as they were left.
    void ShowPackages();
    // Reads a chosen application's package name for its line in step 1.
    void RememberPackageName(const QString& path);
    // A package's line in step 1: its file name, its package name, its priv-app badge.
    QString PackageItemText(const QString& path) const;
    void ShowRoms();
    void OnFileViewClick(int row);
    void OnFileViewContextMenu(int row, const QPoint& globalPos);
    void OnFileViewDelete(int row);
    // Marks the application at row for removal, or takes its mark back. An application the
    // ROM cannot do without is marked only after the user confirms it.
    void ToggleMark(int row);
    // Moves the application at row of step 1 between app and priv-app.
    void TogglePrivileged(int row);
    // Removal lists: read into the job's list for every ROM, written from the marks and the
    // loaded list, or put away again.
    void LoadRemovalList();
    void SaveRemovalList();
    void UnloadRemovalList();
    // Shows which found applications the loaded list names, as marked.
    void ShowListEntries();
    // Step 2's list label, with the loaded removal list's size, and the last look at the job.
    void ApplyListLabel();
    void ApplyOutline();
    // Takes the file at row out of step 1's or step 2's list.
    void RemoveListedFile(int row);
    // True while files may be added: steps 1 and 2 before any removal was asked for.
    bool ChoosingFiles() const;
    // Which strips step 2 shows below its list, for the current state.
    void ApplyListArea();
    void AskForRemoval();
    // Checks the request as the command line does; false (with the faults shown) when it may
    // not run.
    bool RequestPasses(JobInputs& inputs);
    // Whether step 2's choices make a job; says in step 2 what is missing when not.
    bool ReadyToRun();
    void StartJob();
    void DispatchWorkerEvent(const JobEvent& event);
    // A line of step 3, shown and recorded in the run log.
    void ShowLine(const wizard_texts::LoggedLine& line);
    // The look a line has in the job's catalogue; the window's own lines pick one too.
    using LineLook = ::tolvin::LineLook;
    // At the end of the list, or at row when one is given.
    void AddStatusLine(const QString& line, LineLook look = LineLook::Plain, int row = -1);
    // A line of step 2 under its list: what the scan or the choices have to say.
    void AddScanLine(const QString& line, LineLook look = LineLook::Plain);
    void ApplyStepButtons();

    WizardOptions options_;
    AppSettings settings_;
    std::shared_ptr<WizardPrompts> prompts_;
    QIcon appIcon_;
    RunLogSink runLog_;
    // The running job's lines: in the list under each ROM as they come, in the run log ROM
    // after ROM in the batch's order.
    RomLineGroups jobLineGroups_;
    RomOrderedEvents jobLog_{[](const JobEvent&) {}};
    QFont wizardFont_;
    QList<QIcon> fileIcons_;

    ElidingLabel* caption_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    PackagesPage* packages_ = nullptr;
    RomsPage* roms_ = nullptr;
    JobPage* jobPage_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* finish_ = nullptr;

    WizardStep step_ = WizardStep::ChoosePackages;
    JobState job_ = JobState::NotStarted;
    bool waitingForUpdateCheck_ = false;

    WizardChoices choices_;
    // What the job that runs or ran was given; unset before the first job.
    std::optional<JobInputs> jobInputs_;
    Workspace workspace_;
    bool archiverFound_ = false;

    int clickedItemIndex_ = -1;

    bool closing_ = false;
    bool stopRequested_ = false;
    QTimer startupTimer_;
    std::function<void()> startupCheck_;
    WizardWorkers workers_;
};

}  // namespace tolvin
