/*
 * Carries out the wizard's prompts with Qt's own desktop dialogs, and hands them out only as a
 * WizardPrompts. Each dialog or menu lives on the stack and runs in exec(), so the call blocks in
 * a nested event loop until the user answers. Nothing is kept between calls.
 */
#include "gui/wizard/wizard_prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>

namespace tolvin {
namespace {

class DesktopPrompts final : public WizardPrompts {
public:
    QStringList PickFiles(QWidget* parent, const FilePickerRequest& request) override {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setOption(QFileDialog::ReadOnly, false);
        dialog.setNameFilters(request.Filters);
        if (!request.Filters.isEmpty()) {
            dialog.selectNameFilter(request.Filters.first());
        }
        dialog.setDefaultSuffix(request.DefaultSuffix);
        // Cancelling gives an empty list, so no separate result tells it apart.
        if (dialog.exec() != QDialog::Accepted) {
            return {};
        }
        return dialog.selectedFiles();
    }

    bool AskYesNo(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                        parent);
        // Escape and the title bar's close button count as No, so only a pressed Yes gives true.
        return box.exec() == QMessageBox::Yes;
    }

    void ShowError(QWidget* parent, const QString& title, const QString& text,
                   const QString& detail) override {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
        box.setInformativeText(detail);
        box.exec();
    }

    void ShowWarning(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
        box.exec();
    }

    bool PopupMenu(QWidget* parent, const QPoint& globalPos, const QString& itemText) override {
        QMenu menu(parent);
        QAction* item = menu.addAction(itemText);
        // exec() returns null when the menu is dismissed, which never equals item.
        return menu.exec(globalPos) == item;
    }

    void OpenFolder(const QString& folder) override {
        // fromLocalFile keeps characters such as # in a folder name from being read as URL syntax.
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
};

}  // namespace

std::shared_ptr<WizardPrompts> MakeDesktopPrompts() {
    return std::make_shared<DesktopPrompts>();
}

}  // namespace tolvin
