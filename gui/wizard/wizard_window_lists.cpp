// The window's removal lists: loaded into the job for every ROM, saved from the marks, put
// away again; and step 2's texts that say what the choices amount to.

#include <QFile>
#include <QListWidget>
#include <algorithm>

#include "engine/rom/debloat_list.h"
#include "engine/rom/protected_apps.h"
#include "gui/common/wizard_prompts.h"
#include "gui/wizard/eliding_label.h"
#include "gui/wizard/wizard_pages.h"
#include "gui/wizard/wizard_window.h"

namespace tolvin {
namespace {

namespace texts = wizard_texts;

// The engine takes paths as byte strings, so the name is encoded the way QFile encodes names for
// the file system.
std::string ToNativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

}  // namespace

// The new list is worked out in locals and choices_ is written only at the end, so a cancelled
// picker, an unreadable file or a window that closes during a prompt leaves the earlier list as it
// was.
void WizardWindow::LoadRemovalList() {
    FilePickerRequest request;
    request.Filters = {texts::ListFilter(), texts::AllFilesFilter()};
    request.DefaultSuffix = QStringLiteral("txt");
    request.OneFile = true;
    const QStringList chosen = prompts_->PickFiles(this, request);
    // The window can start closing while a prompt is open, so closing_ is tested after each prompt
    // that more work follows.
    if (closing_ || chosen.isEmpty()) {
        return;
    }
    const auto list = LoadDebloatList(ToNativePath(chosen.first()));
    if (!list) {
        prompts_->ShowWarning(this, texts::ListTitle(), texts::ListNotRead(chosen.first()));
        return;
    }
    // Rejected lines do not stop the load: they are shown, and the accepted entries go on.
    if (!list->Rejected.empty()) {
        QStringList lines;
        for (const RejectedLine& rejected : list->Rejected) {
            // Both values go in through one arg() call, which fills the places in a single pass,
            // so a "%1" in the rejected text stays as written.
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
        // An empty name marks an entry that needs no question; two entries of one application put
        // its name in the question once.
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
            std::erase_if(entries,
                          [](const std::string& entry) { return IsProtectedApplication(entry); });
        }
    }
    if (entries.empty()) {
        prompts_->ShowWarning(this, texts::ListTitle(), texts::ListEmpty());
        if (closing_) return;
    }
    // Stored before the refresh calls, because the label and the outline are built from choices_.
    choices_.RemovalList = std::move(entries);
    choices_.RemovalListFile = chosen.first();
    ShowListEntries();
    ApplyListLabel();
    ApplyOutline();
}

// Only the loaded list goes; the marks in choices_.Removal are not touched here and still count in
// the outline.
void WizardWindow::UnloadRemovalList() {
    choices_.RemovalList.clear();
    choices_.RemovalListFile.clear();
    ShowListEntries();
    ApplyListLabel();
    ApplyOutline();
}

// The merge is done in a copy, so saving changes nothing in choices_.
void WizardWindow::SaveRemovalList() {
    // What the job would remove: the loaded list, then the marks it does not hold already.
    std::vector<std::string> entries = choices_.RemovalList;
    for (const QString& marked : choices_.Removal.Marked()) {
        std::string entry = marked.toStdString();
        // A block-based package's applications are device paths ("/system/app/Browser").
        while (!entry.empty() && entry.front() == '/') entry.erase(0, 1);
        // Compared after the leading slashes are gone: the mark "/system/app/Browser" is skipped
        // when the list already holds "system/app/Browser". Loaded entries keep their order and
        // new marks follow.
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

// The marking state picks the base label, and a loaded list wraps it with its size and names.
void WizardWindow::ApplyListLabel() {
    QString label = choices_.Removal.MarkingOpen() ? texts::MarkingLabel() : texts::ListLabel(1);
    const auto& list = choices_.RemovalList;
    if (!list.empty()) {
        QStringList names;
        for (const std::string& entry : list) {
            // An entry that names no application is shown as its own text.
            const auto application = ApplicationNamedBy(entry);
            names << QString::fromStdString(application ? application->Name : entry);
        }
        label = texts::ListLoadedLabel(label, static_cast<int>(list.size()),
                                       names.join(QStringLiteral("、")));
    }
    roms_->ListLabel->SetFullText(label);
}

// Worked out afresh from choices_, output folder included, so it has to run again after a change
// there.
void WizardWindow::ApplyOutline() {
    const JobOutline outline = OutlineOf(JobInputsFor(choices_));
    roms_->Outline->SetFullText(texts::JobOutlineLine(outline.Packages, outline.Roms,
                                                      outline.Removals, choices_.OutputFolder)
                                    .Shown);
}

}  // namespace tolvin
