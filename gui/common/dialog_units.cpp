#include "gui/common/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>
#include <cmath>

namespace tolvin {
namespace {

int MulDivRounded(int value, int numerator, int denominator) {
    return static_cast<int>(
        std::lround(static_cast<double>(value) * numerator / static_cast<double>(denominator)));
}

}  // namespace

DialogUnits::DialogUnits(const QFont& templateFont) {
    const QFontMetrics metrics(templateFont);
    // The average width over the 52 Latin letters, rounded the way dialog base units always
    // were, so a layout in units keeps its proportions.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    baseWidth_ = (letters / 26 + 1) / 2;
    baseHeight_ = metrics.height();
    if (baseWidth_ < 1) baseWidth_ = 1;
    if (baseHeight_ < 1) baseHeight_ = 1;
}

int DialogUnits::X(int units) const {
    return MulDivRounded(units, baseWidth_, 4);
}
int DialogUnits::Y(int units) const {
    return MulDivRounded(units, baseHeight_, 8);
}

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const {
    const int left = X(x);
    const int top = Y(y);
    return {left, top, X(x + width) - left, Y(y + height) - top};
}

QFont ShellDialogFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(9.0);
    return font;
}

}  // namespace tolvin
