// The window's code that edits the user's choices: the files of steps 1 and 2, the priv-app
// marks, the removal question, the scan's finds and marks, and the removal lists.

#include <QCheckBox>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <optional>

#include "engine/os/path_rules.h"
#include "engine/rom/added_apps.h"
#include "engine/rom/debloat_list.h"
#include "engine/rom/protected_apps.h"
#include "gui/common/wizard_prompts.h"
#include "gui/wizard/eliding_label.h"
#include "gui/wizard/file_icons.h"
#include "gui/wizard/file_view.h"
#include "gui/wizard/job_panel.h"
#include "gui/wizard/wizard_pages.h"
#include "gui/wizard/wizard_window.h"

namespace tolvin {
namespace {

namespace texts = wizard_texts;

// The engine takes paths as std::string bytes, while the window keeps them as QString. encodeName
// applies the encoding Qt uses for file names, and FromNativePath is its inverse, so a path has to
// go out and come back through this pair.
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

// Two paths name the same file when they are equal or lead to one file.
bool SameFile(const QString& a, const QString& b) {
    // Equal strings are settled without touching the disk. Otherwise both paths are resolved
    // through links and "..". canonicalFilePath is empty for a file that does not exist, so the
    // emptiness test keeps two different missing files from counting as the same one.
    if (a == b) return true;
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

// What step 1 takes, however chosen: what its picker's first filter shows. Anything else
// would be staged as a library.
bool IsPackageOrLibrary(const QString& path) {
    // Only the end of the name is looked at, not the content, and case does not matter:
    // "Browser.APK" passes and "Browser.apk.zip" does not.
    return path.endsWith(QLatin1String(".apk"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".so"), Qt::CaseInsensitive);
}

// Narrower than IsPackageOrLibrary: a library is listed in step 1 too, but only an application can
// be moved to priv-app.
bool IsApplicationPath(const QString& path) {
    return path.endsWith(QLatin1String(".apk"), Qt::CaseInsensitive);
}

// The local files among dragged URLs.
QStringList LocalPaths(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        // A web link dragged from a browser has no local path and is left out, so the result may
        // be empty even though the drag carried URLs. dragEnterEvent relies on that to turn such a
        // drag away.
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

// The form a removal list holds an entry in: block-based packages report device paths
// ("/system/app/Browser").
std::string ListEntryOf(const QString& marked) {
    // Leading slashes are stripped until none is left, so "/system/app/Browser" becomes
    // "system/app/Browser". An entry without one passes unchanged, and one made of slashes alone
    // ends up empty.
    std::string entry = marked.toStdString();
    while (!entry.empty() && entry.front() == '/') entry.erase(0, 1);
    return entry;
}

// The application a scan entry or a list entry stands for: a package file, its folder, or
// the package file inside its folder.
std::optional<ApplicationRef> ApplicationOf(const std::string& entry) {
    // The whole entry is tried first. If it names no application, the part before its last slash
    // is tried, so "system/app/Browser/Browser.apk" falls back to "system/app/Browser". An entry
    // without a slash has no folder to fall back to.
    if (auto application = ApplicationNamedBy(entry)) return application;
    const std::size_t slash = entry.find_last_of('/');
    if (slash == std::string::npos) return std::nullopt;
    return ApplicationNamedBy(std::string_view(entry).substr(0, slash));
}

}  // namespace

void WizardWindow::OnSelect() {
    const bool choosingPackages = step_ == WizardStep::ChoosePackages;
    FilePickerRequest request;
    if (choosingPackages) {
        request.Filters = {texts::ApkAndSoFilter(), texts::ApkFilter(), texts::SoFilter()};
        request.DefaultSuffix = QStringLiteral("apk");
    } else {
        request.Filters = {texts::ZipRomFilter(), texts::RomRomFilter(), texts::AllFilesFilter()};
        request.DefaultSuffix = QStringLiteral("zip");
    }
    // The picker can still be open when the window is asked to close, so closing_ is tested before
    // its answer is used.
    const QStringList chosen = prompts_->PickFiles(this, request);
    if (closing_) {
        return;
    }
    AddChosenFiles(chosen);
    // The removal question belongs to a single ROM and is put only while the removal phase is Off.
    // Adding a second ROM makes the size 2 and skips it. closing_ is tested again because
    // AddChosenFiles may have shown a box in the meantime.
    if (!choosingPackages && choices_.Roms.size() == 1 && !closing_ &&
        choices_.Removal.CurrentPhase() == RemovalModel::Phase::Off) {
        AskForRemoval();
    }
}

// Each path passes the type check (step 1 only), the same-file check and the same-name check (step
// 1 only) before it joins the list. Accepted paths are appended at once, so later paths of the
// same call are compared with earlier ones as well.
void WizardWindow::AddChosenFiles(const QStringList& paths, QStringList refused) {
    const bool choosingPackages = step_ == WizardStep::ChoosePackages;
    QStringList& list = choosingPackages ? choices_.Packages : choices_.Roms;
    FileView* files = CurrentFiles();
    for (const QString& path : paths) {
        // The picker's other filters and a typed name let any file through.
        if (choosingPackages && !IsPackageOrLibrary(path)) {
            refused << QFileInfo(path).fileName();
            continue;
        }
        const auto sameFile = [&path](const QString& listed) { return SameFile(path, listed); };
        // This comes before the name check: a file chosen twice is skipped silently and does not
        // raise the same-name warning against itself.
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
        // QList::value returns an empty icon for an index outside the list, so a missing icon does
        // not stop the file from being listed.
        const int iconIndex = IconIndexForFile(itemText, StepIndex());
        // The name has to be stored before PackageItemText builds the row's text, since that
        // function only looks it up.
        if (choosingPackages) RememberPackageName(path);
        files->AppendItem(choosingPackages ? PackageItemText(path) : itemText, iconIndex,
                          fileIcons_.value(iconIndex));
    }
    if (!refused.isEmpty() && !closing_) {
        prompts_->ShowWarning(this, texts::NotAddedTitle(),
                              texts::NotPackagesOrLibraries(refused.join(QLatin1Char('\n'))));
    }
    ApplyOutline();
}

void WizardWindow::RememberPackageName(const QString& path) {
    // Libraries carry no manifest and are passed over. When no name can be read, nothing is stored
    // and the line is simply shown without that badge.
    if (QFileInfo(path).suffix().compare(QStringLiteral("apk"), Qt::CaseInsensitive) != 0) return;
    // A manifest is read in a moment, even from a large package: the archiver takes out that
    // one entry.
    if (const auto name = PackageNameOf(workspace_, ToNativePath(path))) {
        choices_.PackageNames.insert(path, QString::fromStdString(*name));
    }
}

QString WizardWindow::PackageItemText(const QString& path) const {
    QString text = ItemTextOf(path);
    if (const auto name = choices_.PackageNames.find(path); name != choices_.PackageNames.end()) {
        text += texts::PackageNameBadge(*name);
    }
    if (choices_.Privileged.contains(path)) text += texts::PrivAppBadge();
    return text;
}

void WizardWindow::ShowPackages() {
    packages_->Files->clear();
    for (const QString& path : choices_.Packages) {
        const QString text = PackageItemText(path);
        const int iconIndex = IconIndexForFile(ItemTextOf(path), 0);
        packages_->Files->AppendItem(text, iconIndex, fileIcons_.value(iconIndex));
    }
}

void WizardWindow::ShowRoms() {
    FileView* files = roms_->Files;
    files->clear();
    const RemovalModel& removal = choices_.Removal;
    // While a scan runs or marking is open, the rows are the applications found, not the ROMs.
    // Each row carries its full archive entry beside the short text, and ToggleMark and
    // ShowListEntries read it back through EntryAt.
    if (removal.Scanning() || removal.MarkingOpen()) {
        for (const QString& entry : removal.Found()) {
            files->AppendItem(ItemTextOf(entry), kApkIcon, fileIcons_.value(kApkIcon), entry);
        }
        ShowListEntries();
        return;
    }
    for (const QString& path : choices_.Roms) {
        // After a scan that found nothing, the scanned ROM is shown with its full path and the
        // others with their file names only.
        const QString text = removal.CurrentPhase() == RemovalModel::Phase::NothingFound &&
                                     path == choices_.RemovalRom
                                 ? path
                                 : ItemTextOf(path);
        files->AppendItem(text, kRomIcon, fileIcons_.value(kRomIcon));
    }
}

bool WizardWindow::ChoosingFiles() const {
    return step_ != WizardStep::RunJob &&
           (step_ == WizardStep::ChoosePackages || !choices_.Removal.Wanted()) && !closing_;
}

void WizardWindow::RemoveListedFile(int row) {
    const bool choosingPackages = step_ == WizardStep::ChoosePackages;
    QStringList& list = choosingPackages ? choices_.Packages : choices_.Roms;
    FileView* files = CurrentFiles();
    // The row indexes both the choices and the view, so it must lie within both. ChoosingFiles
    // also matters here: once step 2 shows applications, a row no longer stands for a ROM.
    if (!ChoosingFiles() || row < 0 || row >= list.size() || row >= files->count()) {
        return;
    }
    // The path is read from the list here, before removeAt: afterwards the same row would name the
    // next file, or none.
    if (choosingPackages) choices_.Privileged.removeAll(list.at(row));
    list.removeAt(row);
    // takeItem hands the item over to the caller, so it must be deleted here or it would leak.
    delete files->takeItem(row);
    if (!choosingPackages && choices_.DropMarksOfUnchosenRom()) {
        AddScanLine(texts::MarksDropped());
    }
    ApplyOutline();
}

void WizardWindow::TogglePrivileged(int row) {
    if (step_ != WizardStep::ChoosePackages || !ChoosingFiles() || row < 0 ||
        row >= choices_.Packages.size() || row >= packages_->Files->count()) {
        return;
    }
    // A reference into the list is enough, because only Privileged changes below and Packages
    // stays untouched.
    const QString& path = choices_.Packages.at(row);
    if (!IsApplicationPath(path)) return;
    QString text = ItemTextOf(path);
    if (choices_.Privileged.contains(path)) {
        choices_.Privileged.removeAll(path);
    } else {
        choices_.Privileged.append(path);
        text += texts::PrivAppBadge();
    }
    QListWidgetItem* item = packages_->Files->item(row);
    item->setText(text);
    item->setToolTip(text);
}

void WizardWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (ChoosingFiles() && CurrentSelect()->isEnabled() &&
        !LocalPaths(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// Qt sends move events only after the enter event was accepted, so the paths are not checked
// again. The state is, on every move.
void WizardWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (ChoosingFiles() && CurrentSelect()->isEnabled()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void WizardWindow::dropEvent(QDropEvent* event) {
    // The drop is checked afresh instead of relying on the earlier drag events, since the step's
    // state may have changed between them.
    if (!ChoosingFiles() || !CurrentSelect()->isEnabled()) {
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
        // isFile is false for a folder and also for a path that no longer exists; both end up
        // among the refused names.
        if (info.isFile()) {
            taken << path;
        } else {
            notFiles << info.fileName();
        }
    }
    // The refused names travel along, so dropped folders and files of the wrong type are told in
    // one box instead of two.
    AddChosenFiles(taken, notFiles);
    // A drop chooses files as the picker does, with the same question after it.
    if (!choosingPackages && choices_.Roms.size() == 1 && !taken.isEmpty() && !closing_ &&
        choices_.Removal.CurrentPhase() == RemovalModel::Phase::Off) {
        AskForRemoval();
    }
}

// Needs at least one ROM in the list, because first() is taken below; both callers ask only when
// there is exactly one. "No" puts the removal state back to its start. "Yes" turns step 2's view
// over to the scan, which then reports through OnScanItem and OnScanDone.
void WizardWindow::AskForRemoval() {
    if (!prompts_->AskYesNo(this, texts::RemovalQuestionTitle(), texts::RemovalQuestion(),
                            DefaultAnswer::Yes)) {
        choices_.Removal.Reset();
        choices_.RemovalRom.clear();
        ApplyListArea();
        return;
    }
    if (closing_) {
        return;
    }
    // The model enters its scanning phase before the worker starts, because OnScanItem and
    // OnScanDone drop reports that arrive outside that phase.
    choices_.Removal.StartScan();
    choices_.RemovalRom = choices_.Roms.first();
    roms_->Files->clear();
    roms_->ScanLines->clear();
    roms_->ScanLines->hide();
    roms_->Scan->ShowReading(choices_.RemovalRom);
    ApplyListArea();
    // The scan's reports are meant for step 2, so until it ends neither Previous nor Next
    // leaves it.
    ApplyStepButtons();
    // If the worker cannot start, no OnScanDone will follow. The scan is therefore ended here, and
    // the list, strips and buttons are redrawn; otherwise step 2 would stay locked in the reading
    // state.
    if (!workers_.StartScan(workspace_, ToNativePath(choices_.RemovalRom))) {
        choices_.Removal.EndScan();
        ShowRoms();
        ApplyListArea();
        ApplyStepButtons();
    }
}

void WizardWindow::ApplyListArea() {
    const RemovalModel& removal = choices_.Removal;
    // The scan strip and the select button exclude each other: files cannot be picked while the
    // view shows applications. The line list appears only when it has something in it.
    const bool showsScan = removal.Scanning() || removal.MarkingOpen();
    roms_->Scan->setVisible(showsScan);
    roms_->Select->setVisible(!showsScan);
    roms_->ScanLines->setVisible(roms_->ScanLines->count() > 0);
}

void WizardWindow::OnScanItem(const QString& entry) {
    if (!choices_.Removal.Scanning()) {
        return;
    }
    choices_.Removal.AddFound(entry);
    roms_->Files->AppendItem(ItemTextOf(entry), kApkIcon, fileIcons_.value(kApkIcon), entry);
}

void WizardWindow::OnScanDone() {
    if (!choices_.Removal.Scanning()) {
        return;
    }
    // The scan must be ended first, since MarkingOpen is asked right after it and decides what is
    // shown: the found applications for marking, or the ROM list again.
    choices_.Removal.EndScan();
    if (choices_.Removal.MarkingOpen()) {
        // OnScanItem adds rows without looking at the loaded removal list, so the list's marks are
        // put on here in one pass.
        ShowListEntries();
        roms_->Scan->ShowRead(choices_.RemovalRom);
    } else {
        ShowRoms();
    }
    ApplyListLabel();
    ApplyListArea();
    ApplyStepButtons();
    ApplyOutline();
}

void WizardWindow::OnFileViewClick(int row) {
    if (step_ != WizardStep::ChooseRoms || !choices_.Removal.MarkingOpen() || row < 0) {
        return;
    }
    // During marking a plain click opens the same menu as a right click, at the mouse pointer.
    // Clicks on empty space and clicks in other states do nothing.
    OnFileViewContextMenu(row, QCursor::pos());
}

void WizardWindow::OnFileViewContextMenu(int row, const QPoint& globalPos) {
    FileView* files = CurrentFiles();
    if (closing_ || step_ == WizardStep::RunJob || row >= files->count()) {
        return;
    }
    enum class Command { Mark, RemoveFile, PrivApp, LoadList, SaveList, UnloadList };
    QStringList items;
    // Runs parallel to items: offer adds to both, so the picked index leads straight to its
    // command. For an .apk row in step 1, the items are RemoveFile and PrivApp, and picking 1
    // means PrivApp.
    std::vector<Command> commands;
    const auto offer = [&items, &commands](const QString& text, Command command) {
        items << text;
        commands.push_back(command);
    };
    // A negative row means the click hit no item. The menu can still open then, with just the list
    // commands of step 2.
    const bool onItem = row >= 0;
    const bool marking = step_ == WizardStep::ChooseRoms && choices_.Removal.MarkingOpen();
    if (marking && onItem) {
        clickedItemIndex_ = row;
        offer(files->IsMarked(row) ? texts::UndoDeleteMenuItem() : texts::DeleteMenuItem(),
              Command::Mark);
    } else if (ChoosingFiles() && onItem) {
        offer(texts::RemoveFromListMenuItem(), Command::RemoveFile);
        // value gives an empty string when the row is beyond Packages, which happens in step 2,
        // where rows count ROMs. An empty path is no application path.
        const QString path = choices_.Packages.value(row);
        if (step_ == WizardStep::ChoosePackages && IsApplicationPath(path)) {
            offer(choices_.Privileged.contains(path) ? texts::UndoPrivAppMenuItem()
                                                     : texts::PrivAppMenuItem(),
                  Command::PrivApp);
        }
    }
    // A list applies to every ROM of the batch, so it is offered whatever step 2 shows, but
    // not while a scan still fills the view.
    if (step_ == WizardStep::ChooseRoms && !choices_.Removal.Scanning()) {
        offer(texts::LoadListMenuItem(), Command::LoadList);
        offer(texts::SaveListMenuItem(), Command::SaveList);
        if (!choices_.RemovalList.empty()) offer(texts::UnloadListMenuItem(), Command::UnloadList);
    }
    if (items.isEmpty()) {
        return;
    }
    const int picked = prompts_->PopupMenu(this, globalPos, items);
    // A negative index means nothing was picked. The window may also have been closed while the
    // menu was open.
    if (closing_ || picked < 0 || picked >= static_cast<int>(commands.size())) {
        return;
    }
    switch (commands[static_cast<std::size_t>(picked)]) {
        case Command::Mark:
            if (clickedItemIndex_ >= 0) ToggleMark(clickedItemIndex_);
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
        case Command::UnloadList:
            UnloadRemovalList();
            break;
    }
}

void WizardWindow::OnFileViewDelete(int row) {
    if (step_ == WizardStep::ChooseRoms && choices_.Removal.MarkingOpen()) {
        // The delete key follows what the rows stand for: with marking open it toggles an
        // application's mark, and otherwise it takes a file out of the list.
        ToggleMark(row);
    } else if (ChoosingFiles()) {
        RemoveListedFile(row);
    }
}

void WizardWindow::ToggleMark(int row) {
    FileView* files = roms_->Files;
    RemovalModel& removal = choices_.Removal;
    if (!removal.MarkingOpen() || row < 0 || row >= files->count()) {
        return;
    }
    // The entry the scan reported, so an application in a folder of its own
    // (system/app/Browser/Browser.apk) is removed where it is, not looked for one level up.
    const QString reported = files->EntryAt(row);
    // A row without a stored entry is taken to lie directly in system/app, so the text
    // "Browser.apk" gives "system/app/Browser.apk".
    const QString entry =
        reported.isEmpty() ? QStringLiteral("system/app/") + files->item(row)->text() : reported;
    // A marked application stays in view, so a slip of the hand is undone where it happened.
    if (removal.IsMarked(entry)) {
        removal.Unmark(entry);
        files->SetMarked(row, false, files->item(row)->text());
    } else {
        // An empty result means the application is not protected and is marked without a question.
        // The question's default is No, so a hasty Enter leaves the application in the ROM.
        const std::string application = ProtectedApplicationOf(entry.toStdString());
        if (!application.empty()) {
            const bool confirmed = prompts_->AskYesNo(
                this, texts::ProtectedTitle(),
                texts::ProtectedQuestion(QString::fromStdString(application)), DefaultAnswer::No);
            // The question lets other events run while it is open, so everything checked at the
            // top is checked again before the row is used.
            if (!confirmed || closing_ || !removal.MarkingOpen() || row >= files->count()) {
                return;
            }
        }
        removal.Mark(entry);
        files->SetMarked(row, true, texts::MarkedToolTip(entry));
    }
    // An application just unmarked by hand may still be named by the loaded list. This pass then
    // shows it as marked again, with the list given as the reason.
    ShowListEntries();
    ApplyOutline();
}

void WizardWindow::ShowListEntries() {
    FileView* files = roms_->Files;
    const auto& list = choices_.RemovalList;
    for (int row = 0; row < files->count(); ++row) {
        const QString entry = files->EntryAt(row);
        // Rows without an entry are not applications. Those marked by the user are skipped so that
        // their own mark and tooltip stay, whatever the list says.
        if (entry.isEmpty() || choices_.Removal.IsMarked(entry)) continue;
        const auto application = ApplicationOf(ListEntryOf(entry));
        // Testing application first matters: two empty optionals compare equal, so an entry that
        // names no application would otherwise match any list line that names none either.
        const bool listed =
            application && std::any_of(list.begin(), list.end(), [&](const std::string& named) {
                return ApplicationOf(named) == application;
            });
        // The loaded list's entries are shown as marked, with the list named as the reason;
        // unloading the list takes the mark away again.
        files->SetMarked(row, listed,
                         listed ? texts::ListedToolTip(entry, choices_.RemovalListFile)
                                : files->item(row)->text());
    }
}

}  // namespace tolvin
