/*
 * Keeps the full text apart from the text drawn and works out the latter anew when the text, mode,
 * wrapping, width or font changes. Elide() starts from the stored full text, so a label that grows
 * wider regains what was cut.
 */
#include "gui/wizard/eliding_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <algorithm>

namespace tolvin {

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
    // Markup could be cut inside a tag, and its tags would count towards the measured width.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidingLabel::SetFullText(const QString& text) {
    fullText_ = text;
    Elide();
}

void ElidingLabel::SetElideMode(Qt::TextElideMode mode) {
    mode_ = mode;
    Elide();
}

void ElidingLabel::SetWraps(bool wraps) {
    wraps_ = wraps;
    setWordWrap(wraps);
    Elide();
}

QSize ElidingLabel::minimumSizeHint() const {
    if (!wraps_) return QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    const int extra = margins.left() + margins.right() + 2 * margin();
    const int textWidth = fontMetrics().horizontalAdvance(fullText_);
    // With an "x" 7 pixels wide and no margins, a 500-pixel text asks for 210 + 1 = 211 pixels, an
    // 80-pixel one for 81.
    const int width =
        std::min(textWidth, fontMetrics().horizontalAdvance(QLatin1Char('x')) * 30) + extra + 1;
    return {width, heightForWidth(width)};
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void ElidingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        Elide();
    }
}

void ElidingLabel::Elide() {
    if (wraps_) {
        if (text() != fullText_) setText(fullText_);
        setToolTip(QString());
        return;
    }
    // The indent a framed label takes by default: half an "x" on the aligned side.
    int indentation = indent();
    if (indentation < 0) {
        indentation = frameWidth() > 0 ? fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0;
    }
    const int room = contentsRect().width() - 2 * margin() - 2 * indentation;
    const QString shown = fontMetrics().elidedText(fullText_, mode_, room);
    // Setting a QLabel's text can trigger a new layout, so an unchanged text is left alone.
    if (shown != text()) {
        setText(shown);
    }
    setToolTip(shown == fullText_ ? QString() : fullText_);
}

}  // namespace tolvin
