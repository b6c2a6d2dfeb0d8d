#include "gui/wizard/file_view.h"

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
