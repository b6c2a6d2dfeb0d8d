#pragma once

// Shared pieces of the wizard window tests: prompts answered from a script, a private work
// folder per test, and small readers of the window's lists.

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gui/common/wizard_prompts.h"
#include "gui/wizard/eliding_label.h"
#include "gui/wizard/file_view.h"
#include "gui/wizard/wizard_options.h"
#include "gui/wizard/wizard_window.h"
#include "services/app_settings.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace tolvin::testing {

// Answers the window's prompts from queues filled by the test and records what was asked.
class ScriptedPrompts : public WizardPrompts {
public:
    std::deque<QStringList> Picks;   // one entry per picker; empty: cancelled
    std::deque<bool> Answers;        // removal question; none left: No
    std::deque<bool> PopupChoices;   // popup menu: true picks its first item; none left: dismissed
    std::deque<QString> PopupPicks;  // popup menu: the item of this text; before PopupChoices
    std::deque<QString> SavePicks;   // file to save; none left: cancelled
    std::vector<FilePickerRequest> PickRequests;
    QStringList Questions;                        // "title|text"
    std::vector<DefaultAnswer> QuestionDefaults;  // the button each question started on
    QStringList Errors;                           // "title|text"
    QStringList ErrorDetails;
    QStringList Warnings;           // "title|text"
    QStringList PopupItems;         // each menu's first item
    QList<QStringList> PopupMenus;  // each menu's items
    std::vector<FilePickerRequest> SaveRequests;
    QStringList OpenedFolders;
    bool FileManagerPresent = true;  // false: every folder fails to open

    QStringList PickFiles(QWidget*, const FilePickerRequest& request) override {
        PickRequests.push_back(request);
        if (Picks.empty()) return {};
        QStringList chosen = Picks.front();
        Picks.pop_front();
        return chosen;
    }
    QString PickFileToSave(QWidget*, const FilePickerRequest& request) override {
        SaveRequests.push_back(request);
        if (SavePicks.empty()) return {};
        QString chosen = SavePicks.front();
        SavePicks.pop_front();
        return chosen;
    }
    bool AskYesNo(QWidget*, const QString& title, const QString& text,
                  DefaultAnswer byDefault) override {
        Questions << title + QLatin1Char('|') + text;
        QuestionDefaults.push_back(byDefault);
        if (Answers.empty()) return false;
        const bool answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    void ShowError(QWidget*, const QString& title, const QString& text,
                   const QString& detail) override {
        Errors << title + QLatin1Char('|') + text;
        ErrorDetails << detail;
    }
    void ShowWarning(QWidget*, const QString& title, const QString& text) override {
        Warnings << title + QLatin1Char('|') + text;
    }
    bool OpenFolder(const QString& folder) override {
        OpenedFolders << folder;
        return FileManagerPresent;
    }
    int PopupMenu(QWidget*, const QPoint&, const QStringList& items) override {
        PopupItems << items.value(0);
        PopupMenus << items;
        if (!PopupPicks.empty()) {
            const QString wanted = PopupPicks.front();
            PopupPicks.pop_front();
            return static_cast<int>(items.indexOf(wanted));
        }
        if (PopupChoices.empty()) return -1;
        const bool chosen = PopupChoices.front();
        PopupChoices.pop_front();
        return chosen ? 0 : -1;
    }
};

// A test's own folder: the current folder (for Logs/) and the root of Temp/ and NewRom/.
class WizardFixture {
public:
    WizardFixture() : previousFolder_(QDir::currentPath()) {
        QDir::setCurrent(QString::fromStdString(Temp.Path()));
    }
    ~WizardFixture() { QDir::setCurrent(previousFolder_); }

    WizardOptions Options(const std::string& archiverPath = {}) {
        AppSettings settings;
        settings.ArchiverPath = archiverPath;
        settings.UpdateServerHost.clear();
        settings.SendUsageCount = false;
        WizardOptions options;
        options.Settings = settings;
        options.WorkRoot = WorkRoot();
        options.JobPauseMs = 10;
        options.Prompts = Prompts;
        return options;
    }
    std::string WorkRoot() const { return Temp.Path() + "work/"; }
    std::string NewRomFolder() const { return WorkRoot() + "NewRom/"; }
    QString Path(const std::string& relative) const {
        return QString::fromStdString(Temp.File(relative));
    }
    // Writes a small file and returns its path.
    QString MakeFile(const std::string& relative, const std::string& content) const {
        const std::string path = Temp.File(relative);
        WriteFile(path, content);
        return QString::fromStdString(path);
    }

    TempDir Temp;
    std::shared_ptr<ScriptedPrompts> Prompts = std::make_shared<ScriptedPrompts>();

private:
    QString previousFolder_;
};

// The window's controls, found by their object names as any code outside the window finds them.
// Steps 1 and 2 each have a page with a list label, a Select button and a file view of those
// names: the one of the page shown is the step's.
template <typename Control>
Control* FindControl(const QWidget& window, const char* objectName) {
    const QList<Control*> controls = window.findChildren<Control*>(QLatin1String(objectName));
    if (controls.isEmpty()) qFatal("the window has no control named %s", objectName);
    for (Control* control : controls) {
        if (control->isVisibleTo(&window)) return control;
    }
    return controls.first();
}
inline QPushButton* SelectButton(const QWidget& window) {
    return FindControl<QPushButton>(window, "SelectButton");
}
inline QPushButton* PreviousButton(const QWidget& window) {
    return FindControl<QPushButton>(window, "PreviousButton");
}
inline QPushButton* NextButton(const QWidget& window) {
    return FindControl<QPushButton>(window, "NextButton");
}
inline QPushButton* FinishButton(const QWidget& window) {
    return FindControl<QPushButton>(window, "FinishButton");
}
inline QCheckBox* LibrariesBox(const QWidget& window) {
    return FindControl<QCheckBox>(window, "ExtractLibrariesBox");
}
inline ElidingLabel* StepCaption(const QWidget& window) {
    return FindControl<ElidingLabel>(window, "StepCaption");
}
inline ElidingLabel* ListLabel(const QWidget& window) {
    return FindControl<ElidingLabel>(window, "ListLabel");
}
inline FileView* Files(const QWidget& window) {
    return FindControl<FileView>(window, "FileView");
}
inline QListWidget* StatusList(const QWidget& window) {
    return FindControl<QListWidget>(window, "StatusList");
}
inline QPushButton* CancelButton(const QWidget& window) {
    return FindControl<QPushButton>(window, "CancelButton");
}
inline QPushButton* OpenFolderButton(const QWidget& window) {
    return FindControl<QPushButton>(window, "OpenFolderButton");
}
inline QProgressBar* JobBar(const QWidget& window) {
    return FindControl<QProgressBar>(window, "JobProgressBar");
}
inline ElidingLabel* JobRomLabel(const QWidget& window) {
    return FindControl<ElidingLabel>(window, "JobRomLabel");
}
inline ElidingLabel* JobTimeLabel(const QWidget& window) {
    return FindControl<ElidingLabel>(window, "JobTimeLabel");
}
inline ElidingLabel* OutputFolderLabel(const QWidget& window) {
    return FindControl<ElidingLabel>(window, "OutputFolderLabel");
}
inline ElidingLabel* ScanRomLabel(const QWidget& window) {
    return FindControl<ElidingLabel>(window, "ScanRomLabel");
}
inline QProgressBar* ScanBusy(const QWidget& window) {
    return FindControl<QProgressBar>(window, "ScanBusy");
}

// Whether a line of step 3 is marked as a failure: by its icon and its colour.
inline bool MarkedAsFailure(const QListWidgetItem* item) {
    return !item->icon().isNull() &&
           item->foreground().color() != QListWidgetItem().foreground().color() &&
           item->data(Qt::UserRole).toBool();
}

// Whether a line of step 3 is marked as a warning: by its icon and its amber colour.
inline bool MarkedAsWarning(const QListWidgetItem* item) {
    const QColor colour = item->foreground().color();
    return !item->icon().isNull() && colour.red() > colour.blue() + 100 &&
           colour.green() > colour.blue() && item->data(Qt::UserRole + 1).toBool();
}

inline QStringList Lines(const QListWidget* list) {
    QStringList lines;
    for (int row = 0; row < list->count(); ++row) lines << list->item(row)->text();
    return lines;
}

inline QList<int> IconIndices(const FileView* view) {
    QList<int> indices;
    for (int row = 0; row < view->count(); ++row) indices << view->IconIndexAt(row);
    return indices;
}

inline void ClickItem(FileView* view, int row, Qt::MouseButton button = Qt::LeftButton) {
    const QRect rect = view->visualItemRect(view->item(row));
    QTest::mouseClick(view->viewport(), button, {}, rect.center());
}

// The right button on an item, as the desktop delivers it: the press, then the context menu.
inline void RightClickItem(FileView* view, int row) {
    const QPoint at = view->visualItemRect(view->item(row)).center();
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &menu);
}

inline std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const QString& name :
         QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden)) {
        names.push_back(name.toStdString());
    }
    return names;
}

// The archiver stand-in of the window tests: blocks the given command until the file
// "release" appears in its folder, writing its process id to "running" there first.
inline std::string MakeBlockingArchiver(const TempDir& temp, const std::string& command) {
    const std::string folder = temp.Path() + "slow-archiver/";
    return MakeStallingArchiver(temp.File("slow-archiver/7za"), command, folder + "running",
                                folder + "release");
}

}  // namespace tolvin::testing
