/*
 * Puts the wizard's questions, messages and file choices to the user through Qt dialogs built
 * afresh for a call and gone when it returns, so nothing is remembered between calls. The dialogs
 * run their own event loop inside exec(): the caller waits, yet timers and queued calls of the
 * same thread still run meanwhile. Cancelling is an ordinary result here, an empty value, false or
 * -1, and not an error.
 */
#include "gui/common/wizard_prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>

namespace tolvin {

// The caller owns the box and must let go of it before parent is destroyed, because a Qt parent
// deletes its children as well.
std::unique_ptr<QMessageBox> MakeQuestionBox(QWidget* parent, const QString& title,
                                             const QString& text, DefaultAnswer byDefault) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, title, text,
                                             QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(byDefault == DefaultAnswer::Yes ? QMessageBox::Yes : QMessageBox::No);
    return box;
}

namespace {

class DesktopPrompts final : public WizardPrompts {
public:
    QStringList PickFiles(QWidget* parent, const FilePickerRequest& request) override {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.OneFile ? QFileDialog::ExistingFile
                                           : QFileDialog::ExistingFiles);
        dialog.setOption(QFileDialog::ReadOnly, false);
        dialog.setNameFilters(request.Filters);
        // first() needs a non-empty list; without filters the dialog keeps its own default.
        if (!request.Filters.isEmpty()) {
            dialog.selectNameFilter(request.Filters.first());
        }
        dialog.setDefaultSuffix(request.DefaultSuffix);
        if (dialog.exec() != QDialog::Accepted) {
            return {};
        }
        return dialog.selectedFiles();
    }

    QString PickFileToSave(QWidget* parent, const FilePickerRequest& request) override {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(request.Filters);
        if (!request.Filters.isEmpty()) {
            dialog.selectNameFilter(request.Filters.first());
        }
        // Completes a typed name that has no suffix: with "zip" here, "backup" comes back as
        // "backup.zip".
        dialog.setDefaultSuffix(request.DefaultSuffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return {};
        }
        return dialog.selectedFiles().first();
    }

    bool AskYesNo(QWidget* parent, const QString& title, const QString& text,
                  DefaultAnswer byDefault) override {
        // The temporary box lives until the comparison is done. Esc and the close box count as No,
        // the one button with a refusing role.
        return MakeQuestionBox(parent, title, text, byDefault)->exec() == QMessageBox::Yes;
    }

    void ShowError(QWidget* parent, const QString& title, const QString& text,
                   const QString& detail) override {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
        // An empty detail, as the failed update passes, leaves just the main text.
        box.setInformativeText(detail);
        box.exec();
    }

    void ShowWarning(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
        // A warning names files and folders the user may want to copy elsewhere.
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        box.exec();
    }

    int PopupMenu(QWidget* parent, const QPoint& globalPos, const QStringList& items) override {
        QMenu menu(parent);
        QList<QAction*> actions;
        // Actions are gathered in the order of items, so a position in one list is valid in the
        // other. Finding the pick by pointer keeps equal texts apart: the second of two "Open"
        // entries gives 1.
        for (const QString& text : items) actions << menu.addAction(text);
        QAction* picked = menu.exec(globalPos);
        return picked != nullptr ? static_cast<int>(actions.indexOf(picked)) : -1;
    }

    bool OpenFolder(const QString& folder) override {
        // fromLocalFile treats the string as a path, so a '#' or '%' in a folder name isn't read
        // as URL syntax.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
};

}  // namespace

std::shared_ptr<WizardPrompts> MakeDesktopPrompts() {
    return std::make_shared<DesktopPrompts>();
}

}  // namespace tolvin
