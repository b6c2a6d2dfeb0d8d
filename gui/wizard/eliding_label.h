#pragma once

#include <QLabel>

namespace tolvin {

// A static text that ends in an ellipsis when its text is wider than the label, instead of
// being cut off. text() is what is drawn; FullText() is what was set.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    void SetFullText(const QString& text);
    // Where the ellipsis goes: at the end (the default) or, for paths, in the middle.
    void SetElideMode(Qt::TextElideMode mode);
    // A wrapping label shows its whole text on as many lines as it needs, and never elides:
    // for sentences the user must read whole at any scaling.
    void SetWraps(bool wraps);
    const QString& FullText() const { return fullText_; }
    // True when the whole text is drawn.
    bool ShowsFullText() const { return text() == fullText_; }

    // A wrapping label asks for no less than a few words' width, at the height its text then
    // needs, so a layout never squeezes it into a column of single characters.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Elide();

    QString fullText_;
    Qt::TextElideMode mode_ = Qt::ElideRight;
    bool wraps_ = false;
};

}  // namespace tolvin
