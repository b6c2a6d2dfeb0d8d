#pragma once

#include <QListWidget>

namespace tolvin {

// The large-icon view of the chosen files. Reports a left-button click with the row it hit
// (-1 for empty space), a context menu asked for on an item (right button or the menu key)
// or on empty space (-1), and the Delete key on the current item.
class FileView : public QListWidget {
    Q_OBJECT
public:
    explicit FileView(QWidget* parent = nullptr);

    // The item data role that holds an item's icon index.
    static constexpr int kIconIndexRole = Qt::UserRole;
    // The archive entry an application found in a ROM stands for (empty for chosen files).
    static constexpr int kEntryRole = Qt::UserRole + 1;
    static constexpr int kMarkedRole = Qt::UserRole + 2;
    static constexpr int kPlainIconRole = Qt::UserRole + 3;

    // Appends an item with its text and the icon of the given index.
    void AppendItem(const QString& text, int iconIndex, const QIcon& icon,
                    const QString& entry = {});
    int IconIndexAt(int row) const;
    QString EntryAt(int row) const;
    // An application marked for removal stays in the view, struck through, with a greyed icon.
    void SetMarked(int row, bool marked, const QString& toolTip);
    bool IsMarked(int row) const;

signals:
    void LeftClicked(int row);
    void ContextMenuAsked(int row, const QPoint& globalPos);
    void DeletePressed(int row);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tolvin
