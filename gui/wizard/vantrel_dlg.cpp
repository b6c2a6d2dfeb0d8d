#include "gui/wizard/vantrel_dlg.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include "engine/path_rules.h"
#include "gui/wizard/eliding_label.h"
#include "gui/wizard/file_icons.h"
#include "gui/wizard/file_view.h"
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
        return;
    }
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
        request.Filters = {texts::ApkFilter(), texts::SoFilter()};
        request.DefaultSuffix = QStringLiteral("apk");
    } else {
        request.Filters = {texts::ZipRomFilter(), texts::RomRomFilter(), texts::AllFilesFilter()};
        request.DefaultSuffix = QStringLiteral("zip");
    }
    const QStringList chosen = prompts_->PickFiles(this, request);
    if (closing_) {
        return;
    }
    for (const QString& path : chosen) {
        (choosingPackages ? packageList_ : romList_).append(path);
        const QString itemText = ItemTextOf(path);
        const int iconIndex = IconIndexForFile(itemText, StepIndex());
        controls_.Files->AppendItem(itemText, iconIndex, fileIcons_.value(iconIndex));
    }
    if (!choosingPackages && romList_.size() == 1) {
        AskForRemoval();
    }
}

void CVantrelDlg::AskForRemoval() {
    if (!prompts_->AskYesNo(this, texts::RemovalQuestionTitle(), texts::RemovalQuestion())) {
        removal_.Reset();
        jobInputs_.RemovalWanted = false;
        return;
    }
    if (closing_) {
        return;
    }
    removal_.StartScan();
    jobInputs_.RemovalWanted = true;
    controls_.Select->hide();
    jobInputs_.RomPaths = {ToNativePath(romList_.first())};
    controls_.Files->clear();
    // The scan's reports are meant for step 2, so until it ends neither Previous nor Next
    // leaves it.
    ApplyStepButtons();
    workers_.StartScan(workspace_, jobInputs_.RomPaths.front());
}

void CVantrelDlg::StartJob() {
    job_ = JobState::Running;
    ApplyStepButtons();
    workers_.StartJob(workspace_, jobInputs_, settings_, options_.JobPauseMs);
}

void CVantrelDlg::OnFileViewClick(int row) {
    if (!removal_.MarkingOpen() || row < 0) {
        return;
    }
    clickedItemIndex_ = row;
    clickedItemText_ = controls_.Files->item(row)->text();
    clickedItemEntry_ = controls_.Files->EntryAt(row);
    if (prompts_->PopupMenu(this, QCursor::pos(), texts::DeleteMenuItem()) && !closing_) {
        OnDeleteCommand();
    }
}

void CVantrelDlg::OnDeleteCommand() {
    if (clickedItemIndex_ < 0 || clickedItemIndex_ >= controls_.Files->count()) {
        return;
    }
    // The entry the scan reported, so an application in a folder of its own
    // (system/app/Browser/Browser.apk) is removed where it is, not looked for one level up.
    removal_.Mark(clickedItemEntry_.isEmpty() ? QStringLiteral("system/app/") + clickedItemText_
                                              : clickedItemEntry_);
    delete controls_.Files->takeItem(clickedItemIndex_);
}

void CVantrelDlg::DispatchWorkerEvent(const JobEvent& event) {
    switch (MessageFor(event.Kind)) {
        case UM_LOG_LINE:
            if (const auto line = LineFor(event)) OnLogLine(QString::fromStdString(*line));
            break;
        case UM_JOB_DONE:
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

void CVantrelDlg::OnLogLine(const QString& line) {
    ShowLine(line);
}

void CVantrelDlg::ShowLine(const QString& line) {
    AddStatusLine(line);
    runLog_.Record(line.toStdString());
}

void CVantrelDlg::AddStatusLine(const QString& line) {
    controls_.StatusList->addItem(line);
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
    } else {
        jobInputs_.RemovalWanted = false;
        if (!romList_.isEmpty()) {
            controls_.Files->AppendItem(romList_.first(), kRomIcon, fileIcons_.value(kRomIcon));
        }
    }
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
