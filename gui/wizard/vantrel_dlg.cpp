#include "gui/wizard/vantrel_dlg.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <chrono>

#include "gui/wizard/dialog_units.h"
#include "gui/wizard/eliding_label.h"
#include "gui/wizard/file_icons.h"
#include "gui/wizard/file_view.h"
#include "engine/path_rules.h"
#include "engine/preinstall_job.h"
#include "engine/rom_scan.h"
#include "services/event_lines.h"
#include "services/usage_count.h"
#include "gui/wizard/wizard_font.h"
#include "gui/wizard/wizard_prompts.h"
#include "gui/wizard/wizard_texts.h"
#include "gui/wizard/worker_channel.h"

namespace tolvin {
namespace {

namespace texts = wizard_texts;

// How long closing waits for a stopped worker before it leaves it to end on its own. The
// archiver child is killed at once, so this is only reached by a worker stuck elsewhere.
constexpr std::chrono::milliseconds kWorkerStopWait(1500);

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

// Grows rect to at least size, keeping its centre.
QRect GrowAroundCentre(const QRect& rect, const QSize& size) {
    QRect grown = rect;
    if (size.width() > rect.width()) {
        grown.setLeft(rect.left() - (size.width() - rect.width()) / 2);
        grown.setWidth(size.width());
    }
    if (size.height() > rect.height()) {
        grown.setTop(rect.top() - (size.height() - rect.height()) / 2);
        grown.setHeight(size.height());
    }
    return grown;
}

QSize ButtonSizeFor(QPushButton* button, const QStringList& captions) {
    const QString current = button->text();
    QSize needed;
    for (const QString& caption : captions) {
        button->setText(caption);
        needed = needed.expandedTo(button->sizeHint());
    }
    button->setText(current);
    return needed;
}

}  // namespace

CVantrelDlg::CVantrelDlg(WizardOptions options, QWidget* parent)
    : QDialog(parent),
      options_(std::move(options)),
      appIcon_(MakeAppIcon()),
      runLog_([this](const std::string& logFile) {
          AddStatusLine(texts::RunLogNotWritten(FromNativePath(logFile)));
      }) {
    settings_ = options_.Settings ? *options_.Settings : LoadAppSettings();
    prompts_ = options_.Prompts ? options_.Prompts : MakeDesktopPrompts();
    channel_ =
        std::make_shared<WorkerChannel>(this, [this](const JobEvent& event) { DispatchWorkerEvent(event); });
    CreateControls();
    OnInitDialog();
}

CVantrelDlg::~CVantrelDlg() {
    OnClose();
}

void CVantrelDlg::CreateControls() {
    setWindowTitle(texts::WindowCaption());
    // A fixed-size window: title bar, system menu, minimise and close, no maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(ShellDialogFont());
    setAcceptDrops(false);
    wizardFont_ = MakeWizardFont();

    // Created in tab order: Select, Previous, Next, Finish, the file view, the status list.
    selectButton_ = new QPushButton(texts::SelectApkButton(), this);
    selectButton_->setObjectName(QStringLiteral("SelectButton"));
    previousButton_ = new QPushButton(texts::PreviousButton(), this);
    previousButton_->setObjectName(QStringLiteral("PreviousButton"));
    stepCaption_ = new ElidingLabel(this);
    stepCaption_->setObjectName(QStringLiteral("StepCaption"));
    stepCaption_->setAlignment(Qt::AlignCenter);
    stepCaption_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    stepCaption_->setLineWidth(2);
    listLabel_ = new ElidingLabel(this);
    listLabel_->setObjectName(QStringLiteral("ListLabel"));
    listLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    nextButton_ = new QPushButton(texts::NextButton(), this);
    nextButton_->setObjectName(QStringLiteral("NextButton"));
    finishButton_ = new QPushButton(texts::FinishButton(), this);
    finishButton_->setObjectName(QStringLiteral("FinishButton"));
    fileView_ = new FileView(this);
    fileView_->setObjectName(QStringLiteral("FileView"));
    statusList_ = new QListWidget(this);
    statusList_->setObjectName(QStringLiteral("StatusList"));
    statusList_->setSortingEnabled(false);
    statusList_->setUniformItemSizes(true);
    statusList_->hide();

    for (QWidget* control :
         std::initializer_list<QWidget*>{selectButton_, previousButton_, stepCaption_, listLabel_,
                                         nextButton_, finishButton_}) {
        control->setFont(wizardFont_);
    }
    // No button is the default one: Enter on a focused button presses it, Enter elsewhere
    // does nothing.
    for (QPushButton* button : {selectButton_, previousButton_, nextButton_, finishButton_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    setTabOrder(selectButton_, previousButton_);
    setTabOrder(previousButton_, nextButton_);
    setTabOrder(nextButton_, finishButton_);
    setTabOrder(finishButton_, fileView_);
    setTabOrder(fileView_, statusList_);

    connect(selectButton_, &QPushButton::clicked, this, &CVantrelDlg::OnSelect);
    connect(previousButton_, &QPushButton::clicked, this, &CVantrelDlg::OnPrevious);
    connect(nextButton_, &QPushButton::clicked, this, &CVantrelDlg::OnNext);
    connect(finishButton_, &QPushButton::clicked, this, &CVantrelDlg::OnClose);
    connect(fileView_, &FileView::LeftClicked, this, &CVantrelDlg::OnFileViewClick);
    connect(&startupTimer_, &QTimer::timeout, this, &CVantrelDlg::OnStartupTimer);

    LayOutControls();
}

void CVantrelDlg::LayOutControls() {
    const DialogUnits units(font());
    setFixedSize(units.X(465), units.Y(275));

    // The window's texts are drawn larger than the font the layout is measured in, so each
    // control grows where its text needs more room than the layout gives it.
    const QRect listArea = units.ToPixels(7, 63, 451, 178);
    QRect select = units.ToPixels(333, 39, 125, 20);
    const QSize selectNeeded =
        ButtonSizeFor(selectButton_, {texts::SelectApkButton(), texts::SelectRomButton()});
    // Some air around the longest caption, so the ellipsis does not touch the edge.
    const int selectWidth = selectNeeded.width() + units.X(4);
    if (selectWidth > select.width()) {
        select.setLeft(select.right() + 1 - selectWidth);
    }
    select = GrowAroundCentre(select, QSize(select.width(), selectNeeded.height()));

    const int textHeight = QFontMetrics(wizardFont_).height();
    QRect label = units.ToPixels(7, 44, 292, 14);
    label.setRight(std::min(label.right(), select.left() - units.X(4)));
    label = GrowAroundCentre(label, QSize(label.width(), textHeight));

    QRect caption = units.ToPixels(7, 7, 451, 26);
    caption = GrowAroundCentre(caption, QSize(caption.width(), textHeight + 8));

    const QStringList bottomCaptions = {texts::PreviousButton(), texts::NextButton(),
                                        texts::FinishButton()};
    const QSize buttonNeeded = ButtonSizeFor(previousButton_, bottomCaptions);
    selectButton_->setGeometry(select);
    previousButton_->setGeometry(GrowAroundCentre(units.ToPixels(7, 245, 117, 23), buttonNeeded));
    stepCaption_->setGeometry(caption);
    listLabel_->setGeometry(label);
    nextButton_->setGeometry(GrowAroundCentre(units.ToPixels(341, 245, 117, 23), buttonNeeded));
    finishButton_->setGeometry(GrowAroundCentre(units.ToPixels(174, 245, 117, 23), buttonNeeded));
    fileView_->setGeometry(listArea);
    statusList_->setGeometry(listArea);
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
    selectButton_->setFocus(Qt::OtherFocusReason);
    startupTimer_.start(10);
}

void CVantrelDlg::OnStartupTimer() {
    startupTimer_.stop();
    if (!startupCheck_) {
        return;
    }
    // The check blocks this thread while it asks the server: let the window be on the screen
    // and drawn first, so the user sees it rather than nothing (waiting a second at most).
    constexpr int kMostWaitsForTheScreen = 100;
    const QWindow* window = windowHandle();
    if ((window == nullptr || !window->isExposed()) && startupWaits_++ < kMostWaitsForTheScreen) {
        startupTimer_.start(10);
        return;
    }
    repaint();
    startupCheck_();
}

void CVantrelDlg::EnterStep() {
    const int step = stepIndex_;
    previousButton_->setEnabled(step == 1);
    finishButton_->setEnabled(false);
    selectButton_->setVisible(step != 2);
    fileView_->setVisible(step != 2);
    nextButton_->setEnabled(step != 2);
    stepCaption_->SetFullText(texts::StepCaption(step));
    listLabel_->SetFullText(texts::ListLabel(step));
    if (step == 0) {
        selectButton_->setText(texts::SelectApkButton());
    } else if (step == 1) {
        selectButton_->setText(texts::SelectRomButton());
    }
    fileView_->clear();
    if (step == 0) {
        packageList_.clear();
    } else if (step == 1) {
        romList_.clear();
        removalList_.clear();
    } else {
        statusList_->clear();
    }
    if (step == 2) {
        ShowLine(texts::JobStarting());
        statusList_->show();
    } else {
        statusList_->hide();
        jobInputs_.RemovalWanted = false;
    }
    if (step != 2) {
        return;
    }

    if (packageList_.isEmpty()) {
        ShowLine(texts::NoPackagesChosen());
        previousButton_->setEnabled(true);
        finishButton_->setEnabled(true);
        return;
    }
    jobInputs_.PackagePaths = ToNativePaths(packageList_);
    if (romList_.isEmpty()) {
        ShowLine(texts::NoRomsChosen());
        previousButton_->setEnabled(true);
        finishButton_->setEnabled(true);
        return;
    }
    jobInputs_.RomPaths = ToNativePaths(romList_);
    if (jobInputs_.RemovalWanted) {
        if (removalList_.isEmpty()) {
            jobInputs_.RemovalEntries.clear();
            jobInputs_.RemovalWanted = false;
        } else {
            jobInputs_.RemovalEntries = ToUtf8Texts(removalList_);
        }
    }
    StartJob();
}

void CVantrelDlg::OnNext() {
    stepIndex_ = std::min(stepIndex_ + 1, 2);
    EnterStep();
}

void CVantrelDlg::OnPrevious() {
    stepIndex_ = std::max(stepIndex_ - 1, 0);
    EnterStep();
}

void CVantrelDlg::OnSelect() {
    FilePickerRequest request;
    if (stepIndex_ == 0) {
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
        (stepIndex_ == 0 ? packageList_ : romList_).append(path);
        const QString itemText = ItemTextOf(path);
        const int iconIndex = IconIndexForFile(itemText, stepIndex_);
        fileView_->AppendItem(itemText, iconIndex, fileIcons_.value(iconIndex));
    }
    if (stepIndex_ > 0 && romList_.size() == 1) {
        AskForRemoval();
    }
}

void CVantrelDlg::AskForRemoval() {
    if (!prompts_->AskYesNo(this, texts::RemovalQuestionTitle(), texts::RemovalQuestion())) {
        jobInputs_.RemovalWanted = false;
        return;
    }
    if (closing_) {
        return;
    }
    jobInputs_.RemovalWanted = true;
    selectButton_->hide();
    jobInputs_.RomPaths = {ToNativePath(romList_.first())};
    fileView_->clear();
    StartScan();
}

void CVantrelDlg::StartScan() {
    // The scan's messages are meant for step 2, and its end re-enables the step buttons;
    // until then neither Previous nor Next can leave step 2.
    scanRunning_ = true;
    SetStepControlsEnabled(false, false);
    worker_.Start([workspace = workspace_, romPath = jobInputs_.RomPaths.front(),
                   channel = channel_](StopSignal& stop) {
        ChannelSink sink(channel);
        ScanRom(workspace, romPath, sink, &stop);
    });
}

void CVantrelDlg::StartJob() {
    const int pauseMs = options_.JobPauseMs;
    worker_.Start([workspace = workspace_, inputs = jobInputs_, settings = settings_,
                   channel = channel_, pauseMs](StopSignal& stop) {
        ChannelSink sink(channel);
        const UsageReporter reportUsage = [&settings, &stop] {
            SendUsageCount(settings, CurrentUserName(), [&stop] { return stop.StopRequested(); });
        };
        PreinstallJob(workspace, inputs, sink, reportUsage, &stop, pauseMs);
    });
}

void CVantrelDlg::SetStepControlsEnabled(bool previous, bool next) {
    previousButton_->setEnabled(previous);
    nextButton_->setEnabled(next);
}

void CVantrelDlg::OnFileViewClick(int row) {
    // Marking starts when the scan has ended: its end clears the list the marks go to.
    if (!jobInputs_.RemovalWanted || scanRunning_ || row < 0) {
        return;
    }
    clickedItemIndex_ = row;
    clickedItemText_ = fileView_->item(row)->text();
    clickedItemEntry_ = fileView_->EntryAt(row);
    if (prompts_->PopupMenu(this, QCursor::pos(), texts::DeleteMenuItem()) && !closing_) {
        OnDeleteCommand();
    }
}

void CVantrelDlg::OnDeleteCommand() {
    if (clickedItemIndex_ < 0 || clickedItemIndex_ >= fileView_->count()) {
        return;
    }
    // The entry the scan reported, so an application in a folder of its own
    // (system/app/Browser/Browser.apk) is removed where it is, not looked for one level up.
    removalList_.append(clickedItemEntry_.isEmpty()
                            ? QStringLiteral("system/app/") + clickedItemText_
                            : clickedItemEntry_);
    delete fileView_->takeItem(clickedItemIndex_);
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
    statusList_->addItem(line);
    statusList_->setCurrentRow(statusList_->count() - 1);
    statusList_->scrollToBottom();
}

void CVantrelDlg::OnJobDone() {
    finishButton_->setEnabled(true);
}

void CVantrelDlg::OnScanItem(const QString& entry) {
    removalList_.append(entry);
    fileView_->AppendItem(ItemTextOf(entry), kApkIcon, fileIcons_.value(kApkIcon), entry);
}

void CVantrelDlg::OnScanDone() {
    if (!removalList_.isEmpty()) {
        listLabel_->SetFullText(texts::MarkingLabel());
        selectButton_->hide();
        removalList_.clear();
    } else {
        jobInputs_.RemovalWanted = false;
        if (!romList_.isEmpty()) {
            fileView_->AppendItem(romList_.first(), kRomIcon, fileIcons_.value(kRomIcon));
        }
    }
    scanRunning_ = false;
    SetStepControlsEnabled(true, true);
}

void CVantrelDlg::OnClose() {
    if (closing_) {
        return;
    }
    closing_ = true;
    startupTimer_.stop();
    worker_.RequestStop();
    channel_->Close();
    worker_.StopAndWait(kWorkerStopWait);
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
