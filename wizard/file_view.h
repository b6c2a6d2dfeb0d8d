#pragma once

#include <QListWidget>

namespace tolvin {

// The large-icon view of the chosen files. Reports a left-button click with the row it hit
// (-1 for empty space); other buttons report nothing.
class FileView : public QListWidget {
    Q_OBJECT
public:
    explicit FileView(QWidget* parent = nullptr);

    // Appends an item with the text and the icon of the given index.
    void AppendItem(const QString& text, const QIcon& icon);

signals:
    void LeftClicked(int row);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace tolvin
