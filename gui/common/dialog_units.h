#pragma once

#include <QFont>
#include <QRect>

namespace tolvin {

// Converts the window's layout, kept in dialog units of its 9-point shell font, to pixels:
// a horizontal unit is a quarter of the font's average character width, a vertical unit an
// eighth of its height, so the layout scales with the font the desktop uses.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& templateFont);
    DialogUnits(int baseWidth, int baseHeight) : baseWidth_(baseWidth), baseHeight_(baseHeight) {}

    int BaseWidth() const { return baseWidth_; }
    int BaseHeight() const { return baseHeight_; }

    int X(int units) const;
    int Y(int units) const;
    // Converts the rectangle's edges, so neighbours that touch in units touch in pixels.
    QRect ToPixels(int x, int y, int width, int height) const;

private:
    int baseWidth_;
    int baseHeight_;
};

// The font the layout is measured in: the desktop's general font at 9 points.
QFont ShellDialogFont();

}  // namespace tolvin
