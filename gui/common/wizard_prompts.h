#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <memory>

class QMessageBox;
class QWidget;

namespace tolvin {

// What the file picker is asked for in one step.
struct FilePickerRequest {
    QStringList Filters;  // "shown name (patterns)"; the first one is selected
    QString DefaultSuffix;
    // One existing file instead of any number of them.
    bool OneFile = false;
};

// The button a question box starts on, which Enter and Space press. A question whose Yes can
// break the result or throw away work starts on No, so a hurried key press keeps things as
// they are.
enum class DefaultAnswer { Yes, No };

// Every place where the wizard reaches outside its own window: the file picker, the question,
// warning and error boxes, the popup menu and the file manager. Tests put a scripted answerer
// here, so nothing is launched and nothing waits for a person.
class WizardPrompts {
public:
    virtual ~WizardPrompts() = default;

    // Full paths of the chosen files in the picker's order; empty when cancelled.
    virtual QStringList PickFiles(QWidget* parent, const FilePickerRequest& request) = 0;
    // The full path of a file to write, which may exist already; empty when cancelled.
    virtual QString PickFileToSave(QWidget* parent, const FilePickerRequest& request) = 0;
    // A question box with Yes and No, starting on byDefault; true for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& title, const QString& text,
                          DefaultAnswer byDefault) = 0;
    // An error box with OK; detail says what to do about it.
    virtual void ShowError(QWidget* parent, const QString& title, const QString& text,
                           const QString& detail) = 0;
    // A warning box with OK: something the user asked for was not done.
    virtual void ShowWarning(QWidget* parent, const QString& title, const QString& text) = 0;
    // A popup menu of items at globalPos; the index of the picked item, -1 when dismissed.
    virtual int PopupMenu(QWidget* parent, const QPoint& globalPos, const QStringList& items) = 0;
    // Shows folder in the desktop's file manager; false when the desktop could not (none set up).
    virtual bool OpenFolder(const QString& folder) = 0;
};

// The real question box AskYesNo shows, not yet shown.
std::unique_ptr<QMessageBox> MakeQuestionBox(QWidget* parent, const QString& title,
                                             const QString& text, DefaultAnswer byDefault);

// The real dialogs (QFileDialog, QMessageBox, QMenu) and the desktop's file manager.
std::shared_ptr<WizardPrompts> MakeDesktopPrompts();

}  // namespace tolvin
