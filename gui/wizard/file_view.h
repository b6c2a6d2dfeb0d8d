#pragma once

#include <QListWidget>

namespace tolvin {

// The large-icon view of the chosen files. Reports a left-button click with the row it hit
// (-1 for empty space); other buttons report nothing.
class FileView : public QListWidget {
    Q_OBJECT
public:
    explicit FileView(QWidget* parent = nullptr);

    // The item data role that holds an item's icon index.
    static constexpr int kIconIndexRole = Qt::UserRole;
    // The archive entry an application found in a ROM stands for (empty for chosen files).
    static constexpr int kEntryRole = Qt::UserRole + 1;

    // Appends an item with its text and the icon of the given index.
    void AppendItem(const QString& text, int iconIndex, const QIcon& icon,
                    const QString& entry = {});
    int IconIndexAt(int row) const;
    QString EntryAt(int row) const;

signals:
    void LeftClicked(int row);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace tolvin
