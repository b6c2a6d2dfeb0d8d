#include "gui/wizard/vantrel_dlg.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <algorithm>

#include "engine/path_rules.h"
#include "gui/wizard/eliding_label.h"
#include "gui/wizard/file_icons.h"
#include "gui/wizard/file_view.h"
#include "gui/wizard/job_panel.h"
#include "gui/wizard/window_lines.h"
#include "gui/wizard/wizard_font.h"
#include "gui/wizard/wizard_prompts.h"
#include "gui/wizard/wizard_texts.h"
#include "services/event_lines.h"

namespace tolvin {
namespace {

namespace texts = wizard_texts;

// The engine takes paths as the bytes the system uses for them.
std::string ToNativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}
QString FromNativePath(const std::string& path) {
    return QFile::decodeName(path.c_str());
}

// The file name of a chosen path or of an archive entry, by the engine's one rule.
QString ItemTextOf(const QString& path) {
    return FromNativePath(FileNamePart(ToNativePath(path)));
}

std::vector<std::string> ToNativePaths(const QStringList& paths) {
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) {
        result.push_back(ToNativePath(path));
    }
    return result;
}

// Two paths name the same file when they are equal or lead to one file.
bool SameFile(const QString& a, const QString& b) {
    if (a == b) return true;
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

// What step 1 takes from a drop: what its picker's first filter shows.
bool IsPackageOrLibrary(const QString& path) {
    return path.endsWith(QLatin1String(".apk"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".so"), Qt::CaseInsensitive);
}

// The local files among dragged URLs.
QStringList LocalPaths(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

std::vector<std::string> ToUtf8Texts(const QStringList& texts) {
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(texts.size()));
    for (const QString& text : texts) {
        result.push_back(text.toStdString());
    }
    return result;
}

}  // namespace

CVantrelDlg::CVantrelDlg(WizardOptions options, QWidget* parent)
    : QDialog(parent),
      options_(std::move(options)),
      appIcon_(MakeAppIcon()),
      runLog_([this](const std::string& logFile) {
          AddStatusLine(texts::RunLogNotWritten(FromNativePath(logFile)));
      }),
      wizardFont_(MakeWizardFont()),
      controls_(BuildWizardLayout(*this, wizardFont_)),
      workers_(this, [this](const JobEvent& event) { DispatchWorkerEvent(event); }) {
    settings_ = options_.Settings ? *options_.Settings : LoadAppSettings();
    prompts_ = options_.Prompts ? options_.Prompts : MakeDesktopPrompts();

    connect(controls_.Select, &QPushButton::clicked, this, &CVantrelDlg::OnSelect);
    connect(controls_.Previous, &QPushButton::clicked, this, &CVantrelDlg::OnPrevious);
    connect(controls_.Next, &QPushButton::clicked, this, &CVantrelDlg::OnNext);
    connect(controls_.Finish, &QPushButton::clicked, this, &CVantrelDlg::OnClose);
    connect(controls_.Files, &FileView::LeftClicked, this, &CVantrelDlg::OnFileViewClick);
    connect(controls_.Files, &FileView::ContextMenuAsked, this,
            &CVantrelDlg::OnFileViewContextMenu);
    connect(controls_.Files, &FileView::DeletePressed, this, &CVantrelDlg::OnFileViewDelete);
    connect(controls_.Job, &JobPanel::CancelClicked, this, &CVantrelDlg::OnCancelJob);
    connect(controls_.Job, &JobPanel::OpenFolderClicked, this, &CVantrelDlg::OnOpenOutputFolder);
    connect(&startupTimer_, &QTimer::timeout, this, &CVantrelDlg::OnStartupTimer);
    OnInitDialog();
}

CVantrelDlg::~CVantrelDlg() {
    OnClose();
}

void CVantrelDlg::OnInitDialog() {
    setWindowIcon(appIcon_);
    jobInputs_ = JobInputs{};

    archiverFound_ = ProvisionArchiver(workspace_, settings_.ArchiverPath);
    if (!archiverFound_) {
        prompts_->ShowError(this, texts::ArchiverMissingTitle(), texts::ArchiverMissing(),
                            texts::ArchiverMissingDetail(FromNativePath(settings_.ArchiverPath)));
    }
    SetUpWorkFolders(workspace_, options_.WorkRoot);

    QList<qreal> ratios = {1.0, 2.0};
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (!ratios.contains(screen->devicePixelRatio())) {
            ratios.append(screen->devicePixelRatio());
        }
    }
    fileIcons_ = MakeFileIcons(ratios);

    EnterStep();
    controls_.Select->setFocus(Qt::OtherFocusReason);
    startupTimer_.start(10);
}

void CVantrelDlg::OnStartupTimer() {
    startupTimer_.stop();
    if (startupCheck_) {
        startupCheck_();
    }
}

void CVantrelDlg::SetWaitingForUpdateCheck(bool waiting) {
    waitingForUpdateCheck_ = waiting;
    ApplyStepButtons();
}

void CVantrelDlg::ApplyStepButtons() {
    const StepButtons buttons =
        ButtonsFor({step_, job_, removal_.Scanning(), waitingForUpdateCheck_});
    controls_.Previous->setEnabled(buttons.Previous);
    controls_.Next->setEnabled(buttons.Next);
    controls_.Finish->setEnabled(buttons.Finish);
    controls_.Select->setEnabled(buttons.Select);
}

void CVantrelDlg::EnterStep() {
    const StepLook look = LookOf(step_);
    job_ = JobState::NotStarted;
    stopRequested_ = false;
    controls_.Job->Clear();
    ApplyStepButtons();
    controls_.Select->setVisible(look.ShowsFiles);
    controls_.Files->setVisible(look.ShowsFiles);
    controls_.StepCaption->SetFullText(look.Caption);
    controls_.ListLabel->SetFullText(look.ListLabel);
    if (look.SelectText) {
        controls_.Select->setText(*look.SelectText);
    }
    controls_.Files->clear();
    switch (step_) {
        case WizardStep::ChoosePackages:
            packageList_.clear();
            break;
        case WizardStep::ChooseRoms:
            romList_.clear();
            break;
        case WizardStep::RunJob:
            controls_.StatusList->clear();
            break;
    }
    if (step_ != WizardStep::RunJob) {
        controls_.StatusList->hide();
        // Only step 2 marks, and it starts afresh: no click on a file of step 1 opens the menu.
        removal_.Reset();
        jobInputs_.RemovalWanted = false;
        ApplyListArea();
        return;
    }
    ApplyListArea();
    ShowLine(texts::JobStarting());
    controls_.StatusList->show();

    if (packageList_.isEmpty()) {
        ShowLine(texts::NoPackagesChosen());
        job_ = JobState::NothingToDo;
        ApplyStepButtons();
        return;
    }
    jobInputs_.PackagePaths = ToNativePaths(packageList_);
    if (romList_.isEmpty()) {
        ShowLine(texts::NoRomsChosen());
        job_ = JobState::NothingToDo;
        ApplyStepButtons();
        return;
    }
    jobInputs_.RomPaths = ToNativePaths(romList_);
    // Marking without a single mark removes nothing; without a removal asked for, the entries
    // are not looked at.
    if (removal_.Wanted()) {
        jobInputs_.RemovalEntries = ToUtf8Texts(removal_.Marked());
        jobInputs_.RemovalWanted = !removal_.Marked().isEmpty();
    }
    StartJob();
}

void CVantrelDlg::OnNext() {
    step_ = StepAfter(step_);
    EnterStep();
}

void CVantrelDlg::OnPrevious() {
    step_ = StepBefore(step_);
    EnterStep();
}

void CVantrelDlg::OnSelect() {
    const bool choosingPackages = step_ == WizardStep::ChoosePackages;
    FilePickerRequest request;
    if (choosingPackages) {
        request.Filters = {texts::ApkAndSoFilter(), texts::ApkFilter(), texts::SoFilter()};
        request.DefaultSuffix = QStringLiteral("apk");
    } else {
        request.Filters = {texts::ZipRomFilter(), texts::RomRomFilter(), texts::AllFilesFilter()};
        request.DefaultSuffix = QStringLiteral("zip");
    }
    const QStringList chosen = prompts_->PickFiles(this, request);
    if (closing_) {
        return;
    }
    AddChosenFiles(chosen);
    if (!choosingPackages && romList_.size() == 1 && !closing_) {
        AskForRemoval();
    }
}

void CVantrelDlg::AddChosenFiles(const QStringList& paths) {
    const bool choosingPackages = step_ == WizardStep::ChoosePackages;
    QStringList& list = choosingPackages ? packageList_ : romList_;
    for (const QString& path : paths) {
        const auto sameFile = [&path](const QString& listed) { return SameFile(path, listed); };
        if (std::any_of(list.cbegin(), list.cend(), sameFile)) {
            continue;
        }
        const QString itemText = ItemTextOf(path);
        if (choosingPackages) {
            // Packages are staged by file name: a second one of a name would replace the first.
            const auto sameName = [&itemText](const QString& listed) {
                return ItemTextOf(listed) == itemText;
            };
            const auto clash = std::find_if(list.cbegin(), list.cend(), sameName);
            if (clash != list.cend()) {
                prompts_->ShowWarning(this, texts::SameNameTitle(),
                                      texts::SameNameText(path, *clash));
                if (closing_) return;
                continue;
            }
        }
        list.append(path);
        const int iconIndex = IconIndexForFile(itemText, StepIndex());
        controls_.Files->AppendItem(itemText, iconIndex, fileIcons_.value(iconIndex));
    }
}

bool CVantrelDlg::ChoosingFiles() const {
    return step_ != WizardStep::RunJob && removal_.CurrentPhase() == RemovalModel::Phase::Off &&
           !closing_;
}

void CVantrelDlg::RemoveListedFile(int row) {
    QStringList& list = step_ == WizardStep::ChoosePackages ? packageList_ : romList_;
    if (!ChoosingFiles() || row < 0 || row >= list.size() || row >= controls_.Files->count()) {
        return;
    }
    list.removeAt(row);
    delete controls_.Files->takeItem(row);
}

void CVantrelDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (ChoosingFiles() && controls_.Select->isEnabled() &&
        !LocalPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void CVantrelDlg::dragMoveEvent(QDragMoveEvent* event) {
    if (ChoosingFiles() && controls_.Select->isEnabled()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void CVantrelDlg::dropEvent(QDropEvent* event) {
    if (!ChoosingFiles() || !controls_.Select->isEnabled()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    const bool choosingPackages = step_ == WizardStep::ChoosePackages;
    QStringList taken;
    QStringList refused;
    for (const QString& path : LocalPaths(event->mimeData())) {
        // Only files: a dropped folder is not a package, and in step 1 only what the picker's
        // first filter shows, so a ROM dropped on the wrong step is not staged as a library.
        const QFileInfo info(path);
        if (info.isFile() && (!choosingPackages || IsPackageOrLibrary(path))) {
            taken << path;
        } else {
            refused << info.fileName();
        }
    }
    AddChosenFiles(taken);
    if (!refused.isEmpty() && !closing_) {
        prompts_->ShowWarning(this, texts::NotAddedTitle(),
                              texts::DroppedNotPackages(refused.join(QLatin1Char('\n'))));
    }
    // A drop chooses files as the picker does, with the same question after it.
    if (!choosingPackages && romList_.size() == 1 && !taken.isEmpty() && !closing_) {
        AskForRemoval();
    }
}

void CVantrelDlg::AskForRemoval() {
    if (!prompts_->AskYesNo(this, texts::RemovalQuestionTitle(), texts::RemovalQuestion())) {
        removal_.Reset();
        jobInputs_.RemovalWanted = false;
        ApplyListArea();
        return;
    }
    ApplyListArea();
    if (closing_) {
        return;
    }
    removal_.StartScan();
    jobInputs_.RemovalWanted = true;
    controls_.Select->hide();
    jobInputs_.RomPaths = {ToNativePath(romList_.first())};
    controls_.Files->clear();
    controls_.Scan->ShowReading(romList_.first());
    ApplyListArea();
    // The scan's reports are meant for step 2, so until it ends neither Previous nor Next
    // leaves it.
    ApplyStepButtons();
    workers_.StartScan(workspace_, jobInputs_.RomPaths.front());
}

void CVantrelDlg::StartJob() {
    job_ = JobState::Running;
    ApplyStepButtons();
    controls_.Job->Begin();
    ApplyListArea();
    workers_.StartJob(workspace_, jobInputs_, settings_, options_.JobPauseMs);
}

void CVantrelDlg::OnFileViewClick(int row) {
    if (!removal_.MarkingOpen() || row < 0) {
        return;
    }
    OnFileViewContextMenu(row, QCursor::pos());
}

void CVantrelDlg::OnFileViewContextMenu(int row, const QPoint& globalPos) {
    if (row < 0 || row >= controls_.Files->count()) {
        return;
    }
    if (removal_.MarkingOpen()) {
        clickedItemIndex_ = row;
        clickedItemText_ = controls_.Files->item(row)->text();
        clickedItemEntry_ = controls_.Files->EntryAt(row);
        const QString item =
            controls_.Files->IsMarked(row) ? texts::UndoDeleteMenuItem() : texts::DeleteMenuItem();
        if (prompts_->PopupMenu(this, globalPos, item) && !closing_) {
            OnDeleteCommand();
        }
    } else if (ChoosingFiles()) {
        if (prompts_->PopupMenu(this, globalPos, texts::RemoveFromListMenuItem()) && !closing_) {
            RemoveListedFile(row);
        }
    }
}

void CVantrelDlg::OnFileViewDelete(int row) {
    if (removal_.MarkingOpen()) {
        ToggleMark(row);
    } else if (ChoosingFiles()) {
        RemoveListedFile(row);
    }
}

void CVantrelDlg::OnDeleteCommand() {
    if (clickedItemIndex_ < 0 || clickedItemIndex_ >= controls_.Files->count()) {
        return;
    }
    ToggleMark(clickedItemIndex_);
}

void CVantrelDlg::ToggleMark(int row) {
    if (!removal_.MarkingOpen() || row < 0 || row >= controls_.Files->count()) {
        return;
    }
    // The entry the scan reported, so an application in a folder of its own
    // (system/app/Browser/Browser.apk) is removed where it is, not looked for one level up.
    const QString reported = controls_.Files->EntryAt(row);
    const QString entry = reported.isEmpty()
                              ? QStringLiteral("system/app/") + controls_.Files->item(row)->text()
                              : reported;
    // A marked application stays in view, so a slip of the hand is undone where it happened.
    if (removal_.IsMarked(entry)) {
        removal_.Unmark(entry);
        controls_.Files->SetMarked(row, false, controls_.Files->item(row)->text());
    } else {
        removal_.Mark(entry);
        controls_.Files->SetMarked(row, true, texts::MarkedToolTip(entry));
    }
}

void CVantrelDlg::OnCancelJob() {
    if (job_ != JobState::Running || stopRequested_) {
        return;
    }
    stopRequested_ = true;
    // The job's archiver is killed at once; the job then cleans up and still reports its
    // stop line, its summary and its end, so the window stays with all of them.
    workers_.RequestStop();
    controls_.Job->ShowStopping();
}

void CVantrelDlg::OnOpenOutputFolder() {
    const QString folder = controls_.Job->OutputFolder();
    if (!folder.isEmpty()) {
        prompts_->OpenFolder(folder);
    }
}

void CVantrelDlg::ApplyListArea() {
    const bool showsScan =
        step_ == WizardStep::ChooseRoms && (removal_.Scanning() || removal_.MarkingOpen());
    const bool showsJob =
        step_ == WizardStep::RunJob && (job_ == JobState::Running || job_ == JobState::Ended);
    controls_.Files->setGeometry(showsScan ? controls_.ListAboveScan : controls_.ListArea);
    controls_.StatusList->setGeometry(showsJob ? controls_.ListAboveJob : controls_.ListArea);
    controls_.Scan->setVisible(showsScan);
    controls_.Job->setVisible(showsJob);
}

void CVantrelDlg::DispatchWorkerEvent(const JobEvent& event) {
    const bool jobEvent = job_ == JobState::Running;
    switch (MessageFor(event.Kind)) {
        case UM_LOG_LINE:
            OnLogLine(event);
            if (jobEvent) controls_.Job->OnEvent(event);
            break;
        case UM_JOB_DONE:
            if (jobEvent) controls_.Job->OnEvent(event);
            OnJobDone();
            break;
        case UM_SCAN_ITEM:
            OnScanItem(QString::fromStdString(event.Subject));
            break;
        case UM_SCAN_DONE:
            OnScanDone();
            break;
    }
}

void CVantrelDlg::OnLogLine(const JobEvent& event) {
    // The run log records the program's own line; the window shows it in its language.
    const auto logged = LineFor(event);
    if (!logged) {
        return;
    }
    const auto shown = WindowLineFor(event);
    AddStatusLine(shown ? *shown : QString::fromStdString(*logged), IsFailure(event.Kind));
    runLog_.Record(*logged);
}

void CVantrelDlg::ShowLine(const wizard_texts::LoggedLine& line) {
    AddStatusLine(line.Shown);
    runLog_.Record(line.Logged.toStdString());
}

void CVantrelDlg::AddStatusLine(const QString& line, bool failure) {
    auto* item = new QListWidgetItem(line);
    if (failure) {
        // Marked by what happened, not by what the line says, so no language can hide it.
        item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxCritical));
        item->setForeground(QColor(0xc0, 0x1c, 0x28));
        item->setData(Qt::UserRole, true);
    }
    controls_.StatusList->addItem(item);
    controls_.StatusList->setCurrentRow(controls_.StatusList->count() - 1);
    controls_.StatusList->scrollToBottom();
}

void CVantrelDlg::OnJobDone() {
    job_ = JobState::Ended;
    ApplyStepButtons();
}

void CVantrelDlg::OnScanItem(const QString& entry) {
    if (!removal_.Scanning()) {
        return;
    }
    removal_.AddFound(entry);
    controls_.Files->AppendItem(ItemTextOf(entry), kApkIcon, fileIcons_.value(kApkIcon), entry);
}

void CVantrelDlg::OnScanDone() {
    if (!removal_.Scanning()) {
        return;
    }
    removal_.EndScan();
    if (removal_.MarkingOpen()) {
        controls_.ListLabel->SetFullText(texts::MarkingLabel());
        controls_.Select->hide();
        controls_.Scan->ShowRead(romList_.value(0));
    } else {
        jobInputs_.RemovalWanted = false;
        if (!romList_.isEmpty()) {
            controls_.Files->AppendItem(romList_.first(), kRomIcon, fileIcons_.value(kRomIcon));
        }
    }
    ApplyListArea();
    ApplyStepButtons();
}

void CVantrelDlg::OnClose() {
    if (closing_) {
        return;
    }
    closing_ = true;
    startupTimer_.stop();
    workers_.Stop();
    fileIcons_.clear();
    jobInputs_ = JobInputs{};
    done(QDialog::Accepted);
}

void CVantrelDlg::accept() {}

void CVantrelDlg::reject() {}

void CVantrelDlg::closeEvent(QCloseEvent* event) {
    // A running job is half-way through writing packages: closing would throw that away, so
    // the title bar's close button asks first. Finish and an update close without asking.
    if (job_ == JobState::Running && !closing_ &&
        !prompts_->AskYesNo(this, texts::StopQuestionTitle(), texts::StopQuestion())) {
        event->ignore();
        return;
    }
    OnClose();
    event->accept();
}

void CVantrelDlg::keyPressEvent(QKeyEvent* event) {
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
