#include "gui/wizard/file_view.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "gui/wizard/file_icons.h"

namespace tolvin {

FileView::FileView(QWidget* parent) : QListWidget(parent) {
    setViewMode(QListView::IconMode);
    setIconSize(QSize(kFileIconSize, kFileIconSize));
    setMovement(QListView::Static);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setSortingEnabled(false);
    // Each label on one line under its icon, so a name is never broken at a "-" or "."; a
    // path wider than the whole view is shortened in the middle, the tooltip has it whole.
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setSpacing(8);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(false);
    // Files dropped here go to the window, which takes them as the picker would.
    setAcceptDrops(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void FileView::AppendItem(const QString& text, int iconIndex, const QIcon& icon,
                          const QString& entry) {
    auto* item = new QListWidgetItem(icon, text);
    item->setData(kIconIndexRole, iconIndex);
    item->setData(kEntryRole, entry);
    item->setToolTip(text);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    insertItem(count(), item);
}

int FileView::IconIndexAt(int row) const {
    const QListWidgetItem* found = item(row);
    return found != nullptr ? found->data(kIconIndexRole).toInt() : -1;
}

QString FileView::EntryAt(int row) const {
    const QListWidgetItem* found = item(row);
    return found != nullptr ? found->data(kEntryRole).toString() : QString();
}

void FileView::SetMarked(int row, bool marked, const QString& toolTip) {
    QListWidgetItem* found = item(row);
    if (found == nullptr) return;
    found->setData(kMarkedRole, marked);
    QFont font = this->font();
    font.setStrikeOut(marked);
    found->setFont(font);
    // Red and struck through, as a deletion reads in an editor; the icon greyed.
    found->setForeground(marked ? QBrush(QColor(0xc0, 0x1c, 0x28))
                                : palette().brush(QPalette::Active, QPalette::Text));
    const QIcon icon = found->data(Qt::DecorationRole).value<QIcon>();
    if (marked) {
        found->setData(kPlainIconRole, icon);
        QIcon greyed;
        for (const QSize& size : icon.availableSizes()) {
            greyed.addPixmap(icon.pixmap(size, QIcon::Disabled));
        }
        found->setIcon(greyed.isNull() ? icon : greyed);
    } else if (found->data(kPlainIconRole).isValid()) {
        found->setIcon(found->data(kPlainIconRole).value<QIcon>());
    }
    found->setToolTip(toolTip);
}

bool FileView::IsMarked(int row) const {
    const QListWidgetItem* found = item(row);
    return found != nullptr && found->data(kMarkedRole).toBool();
}

void FileView::contextMenuEvent(QContextMenuEvent* event) {
    int row = -1;
    QPoint globalPos = event->globalPos();
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
        if (index.isValid()) {
            row = index.row();
            setCurrentRow(row);
        }
    } else if (currentItem() != nullptr) {
        // The menu key: the current item, with the menu under it.
        row = currentRow();
        globalPos = viewport()->mapToGlobal(visualItemRect(currentItem()).center());
    }
    event->accept();
    // Empty space has a menu too (row -1): the one for the list as a whole.
    emit ContextMenuAsked(row, globalPos);
}

void FileView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (currentItem() != nullptr) emit DeletePressed(currentRow());
        return;
    }
    QListWidget::keyPressEvent(event);
}

void FileView::mouseReleaseEvent(QMouseEvent* event) {
    const bool leftButton = event->button() == Qt::LeftButton;
    const QPoint position = event->position().toPoint();
    QListWidget::mouseReleaseEvent(event);
    if (leftButton) {
        const QModelIndex index = indexAt(position);
        emit LeftClicked(index.isValid() ? index.row() : -1);
    }
}

}  // namespace tolvin
