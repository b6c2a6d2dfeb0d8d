/*
 * Runs a wizard of three steps: choose packages, choose ROMs, run the job. OnNext and OnPrevious
 * change step_ and leave the rest to EnterStep, which resets the step and, for the last one,
 * builds jobInputs_ from the chosen lists and starts the job. Scan and job run in workers_; their
 * events come back through DispatchWorkerEvent and go on to the file view, the job panel or the
 * status list. While files are being chosen, a row of the view is also the index into packageList_
 * or romList_. The window can close while a prompt is open, so many methods check closing_ after
 * one.
 */
#include "gui/wizard/vantrel_dlg.h"

#include <QCheckBox>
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

#include "engine/os/path_rules.h"
#include "engine/rom/debloat_list.h"
#include "engine/rom/protected_apps.h"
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
// The way back from ToNativePath, for paths that are shown to the user.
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
    // Settles the plain case without touching the disk, and also holds for a path whose file does
    // not exist.
    if (a == b) return true;
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    // canonicalFilePath is empty for a missing file; without the isEmpty test two different
    // missing files would count as one.
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

// What step 1 takes, however chosen: what its picker's first filter shows. Anything else
// would be staged as a library.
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

// Narrower than IsPackageOrLibrary: a library can be staged, but it cannot be switched to a
// privileged application.
bool IsApplicationPath(const QString& path) {
    return path.endsWith(QLatin1String(".apk"), Qt::CaseInsensitive);
}

// UTF-8 and not the file name encoding of ToNativePath: scan entries came in through
// fromStdString, and this is its reverse.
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
    // Settings and prompts handed in through the options take the place of the stored settings and
    // the desktop dialogs.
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
    // Comes last, because it may already show an error through prompts_, reads settings_ and
    // enters the first step.
    OnInitDialog();
}

// Stops the workers also when the window is destroyed without having been closed; after a normal
// close OnClose returns at once.
CVantrelDlg::~CVantrelDlg() {
    OnClose();
}

void CVantrelDlg::OnInitDialog() {
    setWindowIcon(appIcon_);
    jobInputs_ = JobInputs{};

    archiverFound_ = ProvisionArchiver(workspace_, settings_.ArchiverPath);
    // A missing archiver is reported, but the wizard still opens.
    if (!archiverFound_) {
        prompts_->ShowError(this, texts::ArchiverMissingTitle(), texts::ArchiverMissing(),
                            texts::ArchiverMissingDetail(FromNativePath(settings_.ArchiverPath)));
    }
    SetUpWorkFolders(workspace_, options_.WorkRoot);

    // Ratios 1.0 and 2.0 are rendered in any case, and each screen adds its own once: screens at
    // 1.0 and 1.5 give 1.0, 2.0 and 1.5.
    QList<qreal> ratios = {1.0, 2.0};
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (!ratios.contains(screen->devicePixelRatio())) {
            ratios.append(screen->devicePixelRatio());
        }
    }
    fileIcons_ = MakeFileIcons(ratios);

    EnterStep();
    controls_.Select->setFocus(Qt::OtherFocusReason);
    // Leaves the startup check to the event loop, so it does not run inside the constructor.
    startupTimer_.start(10);
}

void CVantrelDlg::OnStartupTimer() {
    // A QTimer repeats by default; stopping it at the first timeout makes the check run once.
    startupTimer_.stop();
    if (startupCheck_) {
        startupCheck_();
    }
}

// Kept as a flag and not applied to the buttons directly, so that each later ApplyStepButtons
// still takes it into account.
void CVantrelDlg::SetWaitingForUpdateCheck(bool waiting) {
    waitingForUpdateCheck_ = waiting;
    ApplyStepButtons();
}

// Derives the four buttons from the whole state at once. Call it after step_, job_, the removal
// phase or the update flag has changed, or the buttons show the state before.
void CVantrelDlg::ApplyStepButtons() {
    const StepButtons buttons =
        ButtonsFor({step_, job_, removal_.Scanning(), waitingForUpdateCheck_});
    controls_.Previous->setEnabled(buttons.Previous);
    controls_.Next->setEnabled(buttons.Next);
    controls_.Finish->setEnabled(buttons.Finish);
    controls_.Select->setEnabled(buttons.Select);
}

// Entering a step starts it afresh, also on the way back: going from ChooseRoms to ChoosePackages
// empties the package list. RunJob keeps both lists, because the job is built from them.
void CVantrelDlg::EnterStep() {
    const StepLook look = LookOf(step_);
    // Reset before ApplyStepButtons and ApplyListArea, which both read job_.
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
    const bool choosingPackages = step_ == WizardStep::ChoosePackages;
    controls_.ExtractLibraries->setVisible(choosingPackages);
    switch (step_) {
        case WizardStep::ChoosePackages:
            packageList_.clear();
            privilegedList_.clear();
            break;
        case WizardStep::ChooseRoms:
            romList_.clear();
            jobInputs_.RemovalList.clear();
            break;
        case WizardStep::RunJob:
            controls_.StatusList->clear();
            break;
    }
    // The two choosing steps end inside this branch; what follows it prepares the job.
    if (step_ != WizardStep::RunJob) {
        controls_.StatusList->hide();
        // Only step 2 marks, and it starts afresh: no click on a file of step 1 opens the menu.
        removal_.Reset();
        jobInputs_.RemovalEntries.clear();
        // After removal_.Reset, as an open marking phase would give the list another label.
        ApplyListLabel();
        ApplyListArea();
        return;
    }
    // job_ is still NotStarted here, so the status list gets the full area. StartJob calls this
    // again once the panel needs its room.
    ApplyListArea();
    ShowLine(texts::JobStarting());
    controls_.StatusList->show();

    jobInputs_.PackagePaths = ToNativePaths(packageList_);
    jobInputs_.PrivilegedPackagePaths = ToNativePaths(privilegedList_);
    jobInputs_.ExtractLibraries = controls_.ExtractLibraries->isChecked();
    // Each new package is read back as recovery will read it, so a broken one is told here
    // and not on the phone.
    jobInputs_.CheckOutput = true;
    // Marking without a single mark removes nothing; without a removal asked for, the entries
    // are not looked at.
    if (removal_.Wanted()) {
        jobInputs_.RemovalEntries = ToUtf8Texts(removal_.Marked());
    }
    // A job may only remove applications: marked ones or a loaded list need no package.
    if (!HasWorkForRoms(jobInputs_)) {
        ShowLine(texts::NoPackagesChosen());
        // Unlike Running and Ended, this state keeps the job panel hidden, so the list with the
        // reason has the whole area.
        job_ = JobState::NothingToDo;
        ApplyStepButtons();
        return;
    }
    if (romList_.isEmpty()) {
        ShowLine(texts::NoRomsChosen());
        job_ = JobState::NothingToDo;
        ApplyStepButtons();
        return;
    }
    // Replaces the single path that AskForRemoval may have put here for its scan.
    jobInputs_.RomPaths = ToNativePaths(romList_);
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
    // The window may have closed while the picker was open; its lists and view are then left
    // alone.
    if (closing_) {
        return;
    }
    AddChosenFiles(chosen);
    // The scan reads a single ROM, so the question is asked only when the whole list holds exactly
    // one, not when this pick did: adding a second ROM to a first asks nothing.
    if (!choosingPackages && romList_.size() == 1 && !closing_) {
        AskForRemoval();
    }
}

// Adds the acceptable paths to the current step's list and view. The names in refused, which a
// drop may already have filled, are gathered and shown in one warning at the end and not one by
// one.
void CVantrelDlg::AddChosenFiles(const QStringList& paths, QStringList refused) {
    const bool choosingPackages = step_ == WizardStep::ChoosePackages;
    QStringList& list = choosingPackages ? packageList_ : romList_;
    for (const QString& path : paths) {
        // The picker's other filters and a typed name let any file through.
        if (choosingPackages && !IsPackageOrLibrary(path)) {
            refused << QFileInfo(path).fileName();
            continue;
        }
        const auto sameFile = [&path](const QString& listed) { return SameFile(path, listed); };
        // A file already listed is skipped without a message, also when it is reached by another
        // path, such as a symbolic link.
        if (std::any_of(list.cbegin(), list.cend(), sameFile)) {
            continue;
        }
        const QString itemText = ItemTextOf(path);
        // ROMs skip this test, so two of the same name from different folders can both be listed.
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
                // The package listed first stays and the later one is left out; the remaining
                // paths are still looked at.
                continue;
            }
        }
        // List and view grow together, in the same order, since RemoveListedFile and
        // TogglePrivileged use one row number for both.
        list.append(path);
        const int iconIndex = IconIndexForFile(itemText, StepIndex());
        controls_.Files->AppendItem(itemText, iconIndex, fileIcons_.value(iconIndex));
    }
    if (!refused.isEmpty() && !closing_) {
        prompts_->ShowWarning(this, texts::NotAddedTitle(),
                              texts::NotPackagesOrLibraries(refused.join(QLatin1Char('\n'))));
    }
}

// During a scan and while marking, the view holds applications of the ROM, so a row would no
// longer be an index into romList_. That is why the phase must be Off.
bool CVantrelDlg::ChoosingFiles() const {
    return step_ != WizardStep::RunJob && removal_.CurrentPhase() == RemovalModel::Phase::Off &&
           !closing_;
}

// Takes a file out of the list and the view together. The row is checked against both, as it may
// come from a menu that was open for a while.
void CVantrelDlg::RemoveListedFile(int row) {
    QStringList& list = step_ == WizardStep::ChoosePackages ? packageList_ : romList_;
    if (!ChoosingFiles() || row < 0 || row >= list.size() || row >= controls_.Files->count()) {
        return;
    }
    // Before removeAt, while the row still leads to this path. A path left in privilegedList_
    // would reach the job although its package is no longer listed.
    if (step_ == WizardStep::ChoosePackages) privilegedList_.removeAll(list.at(row));
    list.removeAt(row);
    // takeItem gives the item up to the caller, so it has to be deleted here.
    delete controls_.Files->takeItem(row);
}

// Adds a package to privilegedList_ or takes it out again. The package stays in packageList_
// either way, so the second list only holds paths that are in the first.
void CVantrelDlg::TogglePrivileged(int row) {
    if (step_ != WizardStep::ChoosePackages || !ChoosingFiles() || row < 0 ||
        row >= packageList_.size() || row >= controls_.Files->count()) {
        return;
    }
    const QString& path = packageList_.at(row);
    if (!IsApplicationPath(path)) return;
    // Built from the path and not from the item's present text, so toggling twice gives the plain
    // name back and the badge never piles up.
    QString text = ItemTextOf(path);
    if (privilegedList_.contains(path)) {
        privilegedList_.removeAll(path);
    } else {
        privilegedList_.append(path);
        text += texts::PrivAppBadge();
    }
    QListWidgetItem* item = controls_.Files->item(row);
    item->setText(text);
    item->setToolTip(text);
}

void CVantrelDlg::dragEnterEvent(QDragEnterEvent* event) {
    // The state of the Select button stands for the wizard's other conditions, such as a pending
    // update check, so a drop is possible only when the picker is.
    if (ChoosingFiles() && controls_.Select->isEnabled() &&
        !LocalPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// Does not look at the data again: Qt sends moves only after the enter event was accepted, and
// that one checked for local files.
void CVantrelDlg::dragMoveEvent(QDragMoveEvent* event) {
    if (ChoosingFiles() && controls_.Select->isEnabled()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void CVantrelDlg::dropEvent(QDropEvent* event) {
    // Tested once more, since the state may have changed while the drag hovered over the window.
    if (!ChoosingFiles() || !controls_.Select->isEnabled()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    const bool choosingPackages = step_ == WizardStep::ChoosePackages;
    QStringList taken;
    QStringList notFiles;
    for (const QString& path : LocalPaths(event->mimeData())) {
        // Only files: a dropped folder is not a package.
        const QFileInfo info(path);
        if (info.isFile()) {
            taken << path;
        } else {
            // Handed on as already refused, so a folder is named in the same warning as files of
            // the wrong kind.
            notFiles << info.fileName();
        }
    }
    AddChosenFiles(taken, notFiles);
    // A drop chooses files as the picker does, with the same question after it.
    if (!choosingPackages && romList_.size() == 1 && !taken.isEmpty() && !closing_) {
        // Needs a file from this very drop: dropping only a folder does not repeat the question
        // for a ROM listed earlier.
        AskForRemoval();
    }
}

// Asks whether applications are to be removed from the only ROM listed. Yes turns the view over to
// the scan, whose finds arrive through OnScanItem and whose end arrives through OnScanDone; No
// leaves the ROM in the view.
void CVantrelDlg::AskForRemoval() {
    if (!prompts_->AskYesNo(this, texts::RemovalQuestionTitle(), texts::RemovalQuestion(),
                            DefaultAnswer::Yes)) {
        removal_.Reset();
        jobInputs_.RemovalEntries.clear();
        ApplyListArea();
        return;
    }
    ApplyListArea();
    if (closing_) {
        return;
    }
    // Before the layout and the buttons are updated, since both read the phase, and before the
    // worker starts, since OnScanItem drops reports in any other phase.
    removal_.StartScan();
    controls_.Select->hide();
    jobInputs_.RomPaths = {ToNativePath(romList_.first())};
    // Makes room for the finds. romList_ keeps the ROM, both for the job and for OnScanDone, which
    // may have to show it again.
    controls_.Files->clear();
    controls_.Scan->ShowReading(romList_.first());
    ApplyListArea();
    // The scan's reports are meant for step 2, so until it ends neither Previous nor Next
    // leaves it.
    ApplyStepButtons();
    workers_.StartScan(workspace_, jobInputs_.RomPaths.front());
}

void CVantrelDlg::StartJob() {
    // Set before anything else: the buttons and the layout depend on it, and DispatchWorkerEvent
    // passes events to the panel only while the job is Running.
    job_ = JobState::Running;
    ApplyStepButtons();
    controls_.Job->Begin();
    ApplyListArea();
    workers_.StartJob(workspace_, jobInputs_, settings_, options_.JobPauseMs);
}

// While marking, a left click on an item opens the same menu as a right click. In the other
// phases, and on empty space, it does nothing here.
void CVantrelDlg::OnFileViewClick(int row) {
    if (!removal_.MarkingOpen() || row < 0) {
        return;
    }
    // The signal carries only the row, so the menu opens where the mouse pointer is.
    OnFileViewContextMenu(row, QCursor::pos());
}

// Builds the menu from two lists that grow together, so the picked index finds its command
// whatever was offered. On an application while marking, the commands are Mark, LoadList and
// SaveList: a pick of 1 loads a list. Row -1 is valid and stands for empty space.
void CVantrelDlg::OnFileViewContextMenu(int row, const QPoint& globalPos) {
    if (closing_ || row >= controls_.Files->count()) {
        return;
    }
    enum class Command { Mark, RemoveFile, PrivApp, LoadList, SaveList };
    QStringList items;
    std::vector<Command> commands;
    const auto offer = [&items, &commands](const QString& text, Command command) {
        items << text;
        commands.push_back(command);
    };
    const bool onItem = row >= 0;
    if (removal_.MarkingOpen() && onItem) {
        // Remembered for OnDeleteCommand, which takes no row of its own.
        clickedItemIndex_ = row;
        clickedItemText_ = controls_.Files->item(row)->text();
        clickedItemEntry_ = controls_.Files->EntryAt(row);
        offer(
            controls_.Files->IsMarked(row) ? texts::UndoDeleteMenuItem() : texts::DeleteMenuItem(),
            Command::Mark);
    } else if (ChoosingFiles() && onItem) {
        offer(texts::RemoveFromListMenuItem(), Command::RemoveFile);
        // value gives an empty string for a row outside the list, which is no application, so the
        // entry is simply not offered.
        if (step_ == WizardStep::ChoosePackages && IsApplicationPath(packageList_.value(row))) {
            offer(privilegedList_.contains(packageList_.value(row)) ? texts::UndoPrivAppMenuItem()
                                                                    : texts::PrivAppMenuItem(),
                  Command::PrivApp);
        }
    }
    // A list applies to every ROM of the batch, so it is offered whatever step 2 shows, but
    // not while a scan still fills the view.
    if (step_ == WizardStep::ChooseRoms && !removal_.Scanning()) {
        offer(texts::LoadListMenuItem(), Command::LoadList);
        offer(texts::SaveListMenuItem(), Command::SaveList);
    }
    if (items.isEmpty()) {
        return;
    }
    const int picked = prompts_->PopupMenu(this, globalPos, items);
    // An index outside the commands runs nothing; a negative one is what a menu closed without a
    // choice has to give.
    if (closing_ || picked < 0 || picked >= static_cast<int>(commands.size())) {
        return;
    }
    // The methods for a row test it again, because the view may have changed while the menu was
    // open.
    switch (commands[static_cast<std::size_t>(picked)]) {
        case Command::Mark:
            OnDeleteCommand();
            break;
        case Command::RemoveFile:
            RemoveListedFile(row);
            break;
        case Command::PrivApp:
            TogglePrivileged(row);
            break;
        case Command::LoadList:
            LoadRemovalList();
            break;
        case Command::SaveList:
            SaveRemovalList();
            break;
    }
}

// Reads a list of entries to remove and puts it in place of the one loaded before. If the picker
// is cancelled, the file cannot be read or the window closes on the way, the earlier list stays.
void CVantrelDlg::LoadRemovalList() {
    FilePickerRequest request;
    request.Filters = {texts::ListFilter(), texts::AllFilesFilter()};
    request.DefaultSuffix = QStringLiteral("txt");
    request.OneFile = true;
    const QStringList chosen = prompts_->PickFiles(this, request);
    if (closing_ || chosen.isEmpty()) {
        return;
    }
    const auto list = LoadDebloatList(ToNativePath(chosen.first()));
    if (!list) {
        prompts_->ShowWarning(this, texts::ListTitle(), texts::ListNotRead(chosen.first()));
        return;
    }
    // Lines that could not be used are shown with their numbers, but they do not stop the load:
    // the good entries are still taken.
    if (!list->Rejected.empty()) {
        QStringList lines;
        for (const RejectedLine& rejected : list->Rejected) {
            lines << QStringLiteral("%1: %2").arg(QString::number(rejected.Line.Number),
                                                  QString::fromStdString(rejected.Line.Text));
        }
        prompts_->ShowWarning(this, texts::ListTitle(),
                              texts::ListLinesRejected(lines.join(QLatin1Char('\n'))));
        if (closing_) return;
    }
    std::vector<std::string> entries = list->Entries;
    QStringList protectedNames;
    for (const std::string& entry : entries) {
        const QString name = QString::fromStdString(ProtectedApplicationOf(entry));
        // Several entries may belong to one protected application; its name appears once in the
        // question.
        if (!name.isEmpty() && !protectedNames.contains(name)) protectedNames << name;
    }
    // One question for the whole list: No keeps the rest of it.
    if (!protectedNames.isEmpty()) {
        const bool removeThem = prompts_->AskYesNo(
            this, texts::ProtectedTitle(),
            texts::ProtectedInListQuestion(protectedNames.join(QStringLiteral("、"))),
            DefaultAnswer::No);
        if (closing_) return;
        if (!removeThem) {
            // Drops just the protected entries; the others keep their order.
            std::erase_if(entries,
                          [](const std::string& entry) { return IsProtectedApplication(entry); });
        }
    }
    if (entries.empty()) {
        prompts_->ShowWarning(this, texts::ListTitle(), texts::ListEmpty());
        if (closing_) return;
    }
    // An empty result is stored as well, after its warning, and so clears the list loaded before.
    jobInputs_.RemovalList = std::move(entries);
    ApplyListLabel();
}

void CVantrelDlg::SaveRemovalList() {
    // What the job would remove: the loaded list, then the marks it does not hold already.
    std::vector<std::string> entries = jobInputs_.RemovalList;
    for (const QString& marked : removal_.Marked()) {
        std::string entry = marked.toStdString();
        // A block-based package's applications are device paths ("/system/app/Browser").
        while (!entry.empty() && entry.front() == '/') entry.erase(0, 1);
        // Compared without the leading slashes, so a mark "/system/app/Browser" is not written a
        // second time when the loaded list already has "system/app/Browser".
        if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
            entries.push_back(entry);
        }
    }
    if (entries.empty()) {
        prompts_->ShowWarning(this, texts::ListTitle(), texts::NothingToSave());
        return;
    }
    FilePickerRequest request;
    request.Filters = {texts::ListFilter(), texts::AllFilesFilter()};
    request.DefaultSuffix = QStringLiteral("txt");
    const QString path = prompts_->PickFileToSave(this, request);
    if (closing_ || path.isEmpty()) {
        return;
    }
    if (!SaveDebloatList(ToNativePath(path), entries)) {
        prompts_->ShowWarning(this, texts::ListTitle(), texts::ListNotSaved(path));
    }
}

// Builds the label from the step, the phase and the loaded list, so it has to be called again
// after any of them changes. A loaded list adds its count and names to whichever label applies.
void CVantrelDlg::ApplyListLabel() {
    QString label = removal_.MarkingOpen() && step_ == WizardStep::ChooseRoms
                        ? texts::MarkingLabel()
                        : LookOf(step_).ListLabel;
    const auto& list = jobInputs_.RemovalList;
    if (step_ == WizardStep::ChooseRoms && !list.empty()) {
        QStringList names;
        for (const std::string& entry : list) {
            const auto application = ApplicationNamedBy(entry);
            // An entry that names no known application is shown as it stands, so the names always
            // match the count.
            names << QString::fromStdString(application ? application->Name : entry);
        }
        label = texts::ListLoadedLabel(label, static_cast<int>(list.size()),
                                       names.join(QStringLiteral("、")));
    }
    controls_.ListLabel->SetFullText(label);
}

// The Delete key follows the phase: it marks or unmarks an application, or takes a chosen file off
// the list. During a scan it does nothing.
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

// Marks an application for removal or takes the mark back, and keeps removal_ and the look of the
// row in step. The menu and the Delete key both end here.
void CVantrelDlg::ToggleMark(int row) {
    if (!removal_.MarkingOpen() || row < 0 || row >= controls_.Files->count()) {
        return;
    }
    // The entry the scan reported, so an application in a folder of its own
    // (system/app/Browser/Browser.apk) is removed where it is, not looked for one level up.
    const QString reported = controls_.Files->EntryAt(row);
    // Without a reported entry the path is put together from the text: "Browser.apk" becomes
    // "system/app/Browser.apk".
    const QString entry = reported.isEmpty()
                              ? QStringLiteral("system/app/") + controls_.Files->item(row)->text()
                              : reported;
    // A marked application stays in view, so a slip of the hand is undone where it happened.
    if (removal_.IsMarked(entry)) {
        removal_.Unmark(entry);
        controls_.Files->SetMarked(row, false, controls_.Files->item(row)->text());
    } else {
        // Asked only when marking; taking a mark back keeps the application and needs no question.
        const std::string application = ProtectedApplicationOf(entry.toStdString());
        if (!application.empty()) {
            const bool confirmed = prompts_->AskYesNo(
                this, texts::ProtectedTitle(),
                texts::ProtectedQuestion(QString::fromStdString(application)), DefaultAnswer::No);
            // The question may have been open for a while, so what was true on entry is tested
            // again before the row is touched.
            if (!confirmed || closing_ || !removal_.MarkingOpen() ||
                row >= controls_.Files->count()) {
                return;
            }
        }
        removal_.Mark(entry);
        controls_.Files->SetMarked(row, true, texts::MarkedToolTip(entry));
    }
}

void CVantrelDlg::OnCancelJob() {
    // A stop is requested once per job; EnterStep clears the flag for the next one.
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
    // Without a file manager the click would do nothing at all; the path lets the user go
    // there another way.
    if (!folder.isEmpty() && !prompts_->OpenFolder(folder) && !closing_) {
        prompts_->ShowWarning(this, texts::FolderNotOpenedTitle(), texts::FolderNotOpened(folder));
    }
}

// Shares out the window between the lists and the strips below them, from step_, the removal phase
// and job_ alone. It can be called at any time, and must be after one of these changes. The job
// panel stays for an ended job, as it then holds the summary.
void CVantrelDlg::ApplyListArea() {
    const bool showsScan =
        step_ == WizardStep::ChooseRoms && (removal_.Scanning() || removal_.MarkingOpen());
    const bool showsJob =
        step_ == WizardStep::RunJob && (job_ == JobState::Running || job_ == JobState::Ended);
    const bool showsOption = step_ == WizardStep::ChoosePackages;
    controls_.Files->setGeometry(showsScan     ? controls_.ListAboveScan
                                 : showsOption ? controls_.ListAboveOption
                                               : controls_.ListArea);
    controls_.StatusList->setGeometry(showsJob ? controls_.ListAboveJob : controls_.ListArea);
    controls_.Scan->setVisible(showsScan);
    controls_.Job->setVisible(showsJob);
}

void CVantrelDlg::DispatchWorkerEvent(const JobEvent& event) {
    // A scan's log lines also come through here; they reach the status list but not the job panel,
    // which would otherwise count them as progress.
    const bool jobEvent = job_ == JobState::Running;
    switch (event.Kind) {
        case JobEventKind::JobDone:
            // The panel takes the end while job_ is still Running; OnJobDone then changes the
            // state and the buttons.
            if (jobEvent) controls_.Job->OnEvent(event);
            OnJobDone();
            break;
        case JobEventKind::ScanItem:
            OnScanItem(QString::fromStdString(event.Subject));
            break;
        case JobEventKind::ScanDone:
            OnScanDone();
            break;
        default:
            OnLogLine(event);
            if (jobEvent) controls_.Job->OnEvent(event);
            break;
    }
}

void CVantrelDlg::OnLogLine(const JobEvent& event) {
    // The run log records the program's own line; the window shows it in its language.
    const auto logged = LineFor(event);
    // An event without a line of its own is neither shown nor logged, though the job panel may
    // still use it.
    if (!logged) {
        return;
    }
    const auto shown = WindowLineFor(event);
    const auto catalogued = tolvin::LookOf(event.Kind);
    const LineLook look = catalogued == tolvin::LineLook::Failure   ? LineLook::Failure
                          : catalogued == tolvin::LineLook::Warning ? LineLook::Warning
                                                                    : LineLook::Plain;
    // Where the window has no wording of its own for an event, the logged line is shown instead.
    AddStatusLine(shown ? *shown : QString::fromStdString(*logged), look);
    runLog_.Record(*logged);
}

// For the wizard's own messages, which carry two wordings: one for the window and one for the run
// log.
void CVantrelDlg::ShowLine(const wizard_texts::LoggedLine& line) {
    AddStatusLine(line.Shown);
    runLog_.Record(line.Logged.toStdString());
}

// Adds to the window only. Callers that want the line kept call runLog_ themselves, so the notice
// that the log could not be written does not go back into it.
void CVantrelDlg::AddStatusLine(const QString& line, LineLook look) {
    auto* item = new QListWidgetItem(line);
    // Marked by what happened, not by what the line says, so no language can hide it.
    if (look == LineLook::Failure) {
        item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxCritical));
        item->setForeground(QColor(0xc0, 0x1c, 0x28));
        item->setData(Qt::UserRole, true);
    } else if (look == LineLook::Warning) {
        // Amber: the package was made, but something in it wants a look.
        item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
        item->setForeground(QColor(0xb0, 0x6d, 0x00));
        item->setData(Qt::UserRole + 1, true);
    }
    // The list takes ownership of the item. Making it current and scrolling down keeps the newest
    // line in sight.
    controls_.StatusList->addItem(item);
    controls_.StatusList->setCurrentRow(controls_.StatusList->count() - 1);
    controls_.StatusList->scrollToBottom();
}

// The layout needs no update, since ApplyListArea treats Running and Ended alike.
void CVantrelDlg::OnJobDone() {
    job_ = JobState::Ended;
    ApplyStepButtons();
}

void CVantrelDlg::OnScanItem(const QString& entry) {
    // A report that arrives after the scan has ended or been reset must not add a row that the
    // model does not hold.
    if (!removal_.Scanning()) {
        return;
    }
    removal_.AddFound(entry);
    // The row shows only the file name, while the full entry goes with the item for ToggleMark to
    // use.
    controls_.Files->AppendItem(ItemTextOf(entry), kApkIcon, fileIcons_.value(kApkIcon), entry);
}

void CVantrelDlg::OnScanDone() {
    if (!removal_.Scanning()) {
        return;
    }
    removal_.EndScan();
    // EndScan has just chosen the phase: marking opens only if there were finds.
    if (removal_.MarkingOpen()) {
        ApplyListLabel();
        controls_.Select->hide();
        controls_.Scan->ShowRead(romList_.value(0));
    } else {
        jobInputs_.RemovalEntries.clear();
        if (!romList_.isEmpty()) {
            // The view was emptied for the scan and nothing was found, so the ROM itself is put
            // back.
            controls_.Files->AppendItem(romList_.first(), kRomIcon, fileIcons_.value(kRomIcon));
        }
    }
    ApplyListArea();
    ApplyStepButtons();
}

// The one way out, shared by Finish, the title bar and the destructor. It asks nothing; closeEvent
// puts its question before calling it.
void CVantrelDlg::OnClose() {
    if (closing_) {
        return;
    }
    // Set first, so that a further call returns at once and a method waiting on a prompt sees it
    // when the prompt ends.
    closing_ = true;
    startupTimer_.stop();
    // Before the icons and inputs are emptied, because a scan report handled later would still
    // draw from fileIcons_.
    workers_.Stop();
    fileIcons_.clear();
    jobInputs_ = JobInputs{};
    done(QDialog::Accepted);
}

// QDialog ends itself through accept and reject. Both are left empty so that no key or default
// button closes the window past OnClose, which calls done directly.
void CVantrelDlg::accept() {}

void CVantrelDlg::reject() {}

void CVantrelDlg::closeEvent(QCloseEvent* event) {
    // A running job is half-way through writing packages: closing would throw that away, so
    // the title bar's close button asks first. Finish and an update close without asking.
    if (job_ == JobState::Running && !closing_ &&
        !prompts_->AskYesNo(this, texts::StopQuestionTitle(), texts::StopQuestion(),
                            DefaultAnswer::No)) {
        // The answer No keeps both the window and the job going.
        event->ignore();
        return;
    }
    OnClose();
    event->accept();
}

// Takes Escape and Enter before QDialog sees them, as it would reject the dialog on one and press
// the default button on the other. Other keys go on to it unchanged.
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
