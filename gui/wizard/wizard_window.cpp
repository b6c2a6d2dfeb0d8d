#include "gui/wizard/wizard_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <optional>

#include "engine/job/request_rules.h"
#include "engine/job/rom_batch.h"
#include "gui/common/dialog_units.h"
#include "gui/common/wizard_prompts.h"
#include "gui/wizard/eliding_label.h"
#include "gui/wizard/file_icons.h"
#include "gui/wizard/file_view.h"
#include "gui/wizard/job_panel.h"
#include "gui/wizard/window_lines.h"
#include "gui/wizard/wizard_font.h"
#include "gui/wizard/wizard_pages.h"
#include "services/event_lines.h"

namespace tolvin {
namespace {

namespace texts = wizard_texts;

QString FromNativePath(const std::string& path) {
    return QFile::decodeName(path.c_str());
}

QPushButton* StepButton(const QString& text, const char* name, const QFont& font, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFont(font);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

WizardWindow::WizardWindow(WizardOptions options, QWidget* parent)
    : QDialog(parent),
      options_(std::move(options)),
      appIcon_(MakeAppIcon()),
      runLog_([this](const std::string& logFile) {
          // Said where the user reads lines now: step 2's own lines or the job's.
          const QString notice = texts::RunLogNotWritten(FromNativePath(logFile));
          if (step_ == WizardStep::ChooseRoms) {
              AddScanLine(notice, LineLook::Warning);
          } else {
              AddStatusLine(notice);
          }
      }),
      wizardFont_(MakeWizardFont()),
      workers_(this, [this](const JobEvent& event) { DispatchWorkerEvent(event); }) {
    settings_ = options_.Settings ? *options_.Settings : LoadAppSettings();
    prompts_ = options_.Prompts ? options_.Prompts : MakeDesktopPrompts();
    BuildWindow();
    connect(&startupTimer_, &QTimer::timeout, this, &WizardWindow::OnStartupTimer);
    OnInitDialog();
}

WizardWindow::~WizardWindow() {
    OnClose();
}

void WizardWindow::BuildWindow() {
    setWindowTitle(texts::WindowCaption());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(ShellDialogFont());
    // Files and ROM packages dragged from a file manager are taken as the picker takes them.
    setAcceptDrops(true);
    setSizeGripEnabled(true);

    caption_ = new ElidingLabel(this);
    caption_->setObjectName(QStringLiteral("StepCaption"));
    caption_->setFont(wizardFont_);
    caption_->SetWraps(true);
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    caption_->setLineWidth(2);
    caption_->setMargin(4);

    stack_ = new QStackedWidget(this);
    packages_ = new PackagesPage(wizardFont_, stack_);
    roms_ = new RomsPage(wizardFont_, stack_);
    jobPage_ = new JobPage(wizardFont_, stack_);
    stack_->addWidget(packages_);
    stack_->addWidget(roms_);
    stack_->addWidget(jobPage_);

    previous_ = StepButton(texts::PreviousButton(), "PreviousButton", wizardFont_, this);
    finish_ = StepButton(texts::FinishButton(), "FinishButton", wizardFont_, this);
    next_ = StepButton(texts::NextButton(), "NextButton", wizardFont_, this);
    // One width for the three, the widest caption's, so they read as one row.
    int buttonWidth = 0;
    for (QPushButton* button : {previous_, finish_, next_}) {
        buttonWidth = std::max(buttonWidth, button->sizeHint().width());
    }
    for (QPushButton* button : {previous_, finish_, next_}) {
        button->setMinimumWidth(buttonWidth);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(previous_);
    buttons->addStretch(1);
    buttons->addWidget(finish_);
    buttons->addStretch(1);
    buttons->addWidget(next_);

    auto* column = new QVBoxLayout(this);
    column->addWidget(caption_);
    column->addWidget(stack_, 1);
    column->addLayout(buttons);

    // Tab order: step 1's Select and libraries box, the step buttons, then the lists.
    setTabOrder(packages_->Select, packages_->ExtractLibraries);
    setTabOrder(packages_->ExtractLibraries, previous_);
    setTabOrder(previous_, next_);
    setTabOrder(next_, finish_);
    setTabOrder(finish_, packages_->Files);
    setTabOrder(packages_->Files, roms_->Select);
    setTabOrder(roms_->Select, roms_->Files);
    setTabOrder(roms_->Files, roms_->ScanLines);
    setTabOrder(roms_->ScanLines, roms_->SystemSize);
    setTabOrder(roms_->SystemSize, roms_->ParallelRoms);
    setTabOrder(roms_->ParallelRoms, roms_->VerifyInstall);
    setTabOrder(roms_->VerifyInstall, jobPage_->StatusList);
    auto* cancel = jobPage_->Job->findChild<QPushButton*>(QStringLiteral("CancelButton"));
    auto* openFolder = jobPage_->Job->findChild<QPushButton*>(QStringLiteral("OpenFolderButton"));
    setTabOrder(jobPage_->StatusList, cancel);
    setTabOrder(cancel, openFolder);

    // The size the classic layout had, grown to what the texts need, and never larger than
    // the screen: the user may resize it either way down to what the layouts need.
    const DialogUnits units(font());
    QSize size = QSize(units.X(465), units.Y(275)).expandedTo(minimumSizeHint());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableSize());
    }
    resize(size);

    connect(packages_->Select, &QPushButton::clicked, this, &WizardWindow::OnSelect);
    connect(roms_->Select, &QPushButton::clicked, this, &WizardWindow::OnSelect);
    connect(previous_, &QPushButton::clicked, this, &WizardWindow::OnPrevious);
    connect(next_, &QPushButton::clicked, this, &WizardWindow::OnNext);
    connect(finish_, &QPushButton::clicked, this, &WizardWindow::OnClose);
    for (FileView* files : {packages_->Files, roms_->Files}) {
        connect(files, &FileView::LeftClicked, this, &WizardWindow::OnFileViewClick);
        connect(files, &FileView::ContextMenuAsked, this, &WizardWindow::OnFileViewContextMenu);
        connect(files, &FileView::DeletePressed, this, &WizardWindow::OnFileViewDelete);
    }
    connect(packages_->ExtractLibraries, &QCheckBox::toggled, this,
            [this](bool checked) { choices_.ExtractLibraries = checked; });
    connect(roms_->SystemSize, &QLineEdit::textChanged, this, [this](const QString& text) {
        choices_.SystemPartitionBytes = PartitionBytesFrom(text);
    });
    connect(roms_->ParallelRoms, &QSpinBox::valueChanged, this,
            [this](int roms) { choices_.ParallelRoms = roms; });
    connect(roms_->VerifyInstall, &QCheckBox::toggled, this,
            [this](bool checked) { choices_.VerifyInstall = checked; });
    connect(jobPage_->Job, &JobPanel::StopRomClicked, this,
            [this](int rom) { workers_.StopRom(rom); });
    connect(jobPage_->Job, &JobPanel::CancelClicked, this, &WizardWindow::OnCancelJob);
    connect(jobPage_->Job, &JobPanel::OpenFolderClicked, this, &WizardWindow::OnOpenOutputFolder);
}

void WizardWindow::OnInitDialog() {
    setWindowIcon(appIcon_);

    archiverFound_ = ProvisionArchiver(workspace_, settings_.ArchiverPath);
    if (!archiverFound_) {
        prompts_->ShowError(this, texts::ArchiverMissingTitle(),
                            texts::ArchiverMissing(FromNativePath(settings_.ArchiverPath)),
                            texts::ArchiverMissingDetail());
    }
    SetUpWorkFolders(workspace_, options_.WorkRoot);
    choices_.OutputFolder = FromNativePath(workspace_.OutputFolder());
    // As the settings ask, else one ROM per core; the spin box keeps the choice in choices_.
    choices_.ParallelRoms = RomsAtOnce(settings_.ParallelRoms, kMaxParallelRoms);
    roms_->ParallelRoms->setValue(choices_.ParallelRoms);

    QList<qreal> ratios = {1.0, 2.0};
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (!ratios.contains(screen->devicePixelRatio())) {
            ratios.append(screen->devicePixelRatio());
        }
    }
    fileIcons_ = MakeFileIcons(ratios);

    EnterStep();
    packages_->Select->setFocus(Qt::OtherFocusReason);
    startupTimer_.start(10);
}

void WizardWindow::OnStartupTimer() {
    startupTimer_.stop();
    if (startupCheck_) {
        startupCheck_();
    }
}

void WizardWindow::SetWaitingForUpdateCheck(bool waiting) {
    waitingForUpdateCheck_ = waiting;
    ApplyStepButtons();
}

void WizardWindow::ApplyStepButtons() {
    const StepButtons buttons =
        ButtonsFor({step_, job_, choices_.Removal.Scanning(), waitingForUpdateCheck_});
    previous_->setEnabled(buttons.Previous);
    next_->setEnabled(buttons.Next);
    finish_->setEnabled(buttons.Finish);
    packages_->Select->setEnabled(buttons.Select);
    roms_->Select->setEnabled(buttons.Select);
}

FileView* WizardWindow::CurrentFiles() const {
    return step_ == WizardStep::ChoosePackages ? packages_->Files : roms_->Files;
}

QPushButton* WizardWindow::CurrentSelect() const {
    return step_ == WizardStep::ChoosePackages ? packages_->Select : roms_->Select;
}

JobInputs WizardWindow::Inputs() const {
    if (step_ == WizardStep::RunJob && jobInputs_) return *jobInputs_;
    return JobInputsFor(choices_);
}

void WizardWindow::EnterStep() {
    const StepLook look = LookOf(step_);
    job_ = JobState::NotStarted;
    stopRequested_ = false;
    caption_->SetFullText(look.Caption);
    stack_->setCurrentIndex(StepIndex());
    ApplyStepButtons();
    switch (step_) {
        case WizardStep::ChoosePackages:
            packages_->ListLabel->SetFullText(look.ListLabel);
            return;
        case WizardStep::ChooseRoms:
            if (choices_.DropMarksOfUnchosenRom()) AddScanLine(texts::MarksDropped());
            ApplyListLabel();
            ApplyListArea();
            ApplyOutline();
            return;
        case WizardStep::RunJob:
            break;
    }
    jobPage_->Job->Clear();
    jobPage_->Job->hide();
    jobPage_->StatusList->clear();
    ShowLine(texts::JobStarting());

    JobInputs inputs = JobInputsFor(choices_);
    jobInputs_ = inputs;
    if (!RequestPasses(inputs)) {
        job_ = JobState::NothingToDo;
        ApplyStepButtons();
        return;
    }
    jobInputs_ = inputs;
    const JobOutline outline = OutlineOf(inputs);
    ShowLine(texts::JobOutlineLine(outline.Packages, outline.Roms, outline.Removals,
                                   choices_.OutputFolder));
    StartJob();
}

bool WizardWindow::RequestPasses(JobInputs& inputs) {
    JobRequest request;
    request.Inputs = inputs;
    // Every protected application among the marks and the list was confirmed when it was
    // marked or loaded.
    request.AllowProtectedRemovals = true;
    const std::vector<RequestFault> faults = CheckRequest(request);
    for (const RequestFault& fault : faults) {
        const wizard_texts::LoggedLine line = texts::RequestFaultLine(fault);
        AddStatusLine(line.Shown, LineLook::Failure);
        runLog_.Record(line.Logged.toStdString());
    }
    if (!faults.empty()) return false;
    inputs = request.Inputs;
    return true;
}

bool WizardWindow::ReadyToRun() {
    const JobInputs inputs = JobInputsFor(choices_);
    std::optional<wizard_texts::LoggedLine> missing;
    if (inputs.RomPaths.empty()) {
        missing = texts::ChooseRomsFirst();
    } else if (!HasWorkForRoms(inputs)) {
        // A job may only remove applications: marked ones or a loaded list need no package.
        missing = texts::NothingToAddOrRemove();
    }
    if (!missing) return true;
    AddScanLine(missing->Shown, LineLook::Warning);
    runLog_.Record(missing->Logged.toStdString());
    return false;
}

void WizardWindow::OnNext() {
    // Step 2 leads to the job only with something for it to do; what is missing is said
    // where it can still be chosen.
    if (step_ == WizardStep::ChooseRoms && !ReadyToRun()) return;
    step_ = StepAfter(step_);
    EnterStep();
}

void WizardWindow::OnPrevious() {
    step_ = StepBefore(step_);
    EnterStep();
}

void WizardWindow::StartJob() {
    job_ = JobState::Running;
    jobLineGroups_ = RomLineGroups();
    jobLog_ = RomOrderedEvents([this](const JobEvent& event) {
        if (const auto logged = LineFor(event)) runLog_.Record(*logged);
    });
    ApplyStepButtons();
    jobPage_->Job->Begin();
    jobPage_->Job->show();
    if (!workers_.StartJob(workspace_, *jobInputs_, settings_, options_.JobPauseMs)) {
        // Only a worker that has not ended yet refuses; its end arrives as usual.
        job_ = JobState::NothingToDo;
        jobPage_->Job->Clear();
        jobPage_->Job->hide();
        ApplyStepButtons();
    }
}

void WizardWindow::OnCancelJob() {
    if (job_ != JobState::Running || stopRequested_) {
        return;
    }
    stopRequested_ = true;
    // The job's archiver is killed at once; the job then cleans up and still reports its
    // stop line, its summary and its end, so the window stays with all of them.
    workers_.RequestStop();
    jobPage_->Job->ShowStopping();
}

void WizardWindow::OnOpenOutputFolder() {
    const QString folder = jobPage_->Job->OutputFolder();
    // Without a file manager the click would do nothing at all; the path lets the user go
    // there another way.
    if (!folder.isEmpty() && !prompts_->OpenFolder(folder) && !closing_) {
        prompts_->ShowWarning(this, texts::FolderNotOpenedTitle(), texts::FolderNotOpened(folder));
    }
}

void WizardWindow::DispatchWorkerEvent(const JobEvent& event) {
    const bool jobEvent = job_ == JobState::Running;
    switch (event.Kind) {
        case JobEventKind::JobDone:
            if (jobEvent) jobPage_->Job->OnEvent(event);
            OnJobDone();
            break;
        case JobEventKind::ScanItem:
            OnScanItem(QString::fromStdString(event.Subject));
            break;
        case JobEventKind::ScanDone:
            OnScanDone();
            break;
        default:
            if (jobEvent) {
                OnLogLine(event);
                jobPage_->Job->OnEvent(event);
            } else if (choices_.Removal.Scanning()) {
                // The scan's own lines belong to step 2, under the list they are about.
                if (const auto shown = WindowLineFor(event))
                    AddScanLine(*shown, LookOf(event.Kind));
                if (const auto logged = LineFor(event)) runLog_.Record(*logged);
            } else {
                OnLogLine(event);
            }
            break;
    }
}

void WizardWindow::OnLogLine(const JobEvent& event) {
    // The run log records the program's own line, one ROM after the other; the window shows
    // it in its language under its ROM as it comes.
    jobLog_.Take(event);
    const auto logged = LineFor(event);
    if (!logged) {
        return;
    }
    const auto shown = WindowLineFor(event);
    AddStatusLine(shown ? *shown : QString::fromStdString(*logged), LookOf(event.Kind),
                  jobLineGroups_.Place(event.Rom, jobPage_->StatusList->count()));
}

void WizardWindow::ShowLine(const wizard_texts::LoggedLine& line) {
    AddStatusLine(line.Shown);
    runLog_.Record(line.Logged.toStdString());
}

namespace {

QListWidgetItem* LineItem(const QString& line, int look, const QStyle* style) {
    auto* item = new QListWidgetItem(line);
    item->setToolTip(line);
    // Marked by what happened, not by what the line says, so no language can hide it.
    if (look == 2) {
        item->setIcon(style->standardIcon(QStyle::SP_MessageBoxCritical));
        item->setForeground(QColor(0xc0, 0x1c, 0x28));
        item->setData(Qt::UserRole, true);
    } else if (look == 1) {
        // Amber: the package was made, but something in it wants a look.
        item->setIcon(style->standardIcon(QStyle::SP_MessageBoxWarning));
        item->setForeground(QColor(0xb0, 0x6d, 0x00));
        item->setData(Qt::UserRole + 1, true);
    }
    return item;
}

int LookIndex(bool failure, bool warning) {
    return failure ? 2 : warning ? 1 : 0;
}

}  // namespace

void WizardWindow::AddStatusLine(const QString& line, LineLook look, int row) {
    QListWidget* list = jobPage_->StatusList;
    QListWidgetItem* item =
        LineItem(line, LookIndex(look == LineLook::Failure, look == LineLook::Warning), style());
    if (row >= 0 && row < list->count()) {
        // A line of a ROM above the last: shown where it belongs without pulling the view
        // away from the other ROMs' lines more than it must.
        list->insertItem(row, item);
        list->scrollToItem(item);
        return;
    }
    list->addItem(item);
    list->setCurrentRow(list->count() - 1);
    list->scrollToBottom();
}

void WizardWindow::AddScanLine(const QString& line, LineLook look) {
    QListWidget* list = roms_->ScanLines;
    list->addItem(
        LineItem(line, LookIndex(look == LineLook::Failure, look == LineLook::Warning), style()));
    list->show();
    list->scrollToBottom();
}

void WizardWindow::OnJobDone() {
    job_ = JobState::Ended;
    ApplyStepButtons();
}

void WizardWindow::OnClose() {
    if (closing_) {
        return;
    }
    closing_ = true;
    startupTimer_.stop();
    workers_.Stop();
    fileIcons_.clear();
    jobInputs_.reset();
    done(QDialog::Accepted);
}

void WizardWindow::accept() {}

void WizardWindow::reject() {}

void WizardWindow::closeEvent(QCloseEvent* event) {
    // A running job is half-way through writing packages: closing would throw that away, so
    // the title bar's close button asks first. Finish and an update close without asking.
    if (job_ == JobState::Running && !closing_ &&
        !prompts_->AskYesNo(this, texts::StopQuestionTitle(), texts::StopQuestion(),
                            DefaultAnswer::No)) {
        event->ignore();
        return;
    }
    OnClose();
    event->accept();
}

void WizardWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            event->accept();
            return;
        case Qt::Key_Enter:
        case Qt::Key_Return:
            // Enter presses the button that has the focus and nothing else.
            if (auto* button = qobject_cast<QPushButton*>(focusWidget());
                button != nullptr && button->isVisible() && button->isEnabled()) {
                button->click();
            }
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace tolvin
