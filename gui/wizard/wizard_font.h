#pragma once

#include <QFont>
#include <QString>

namespace tolvin {

// The face the window's texts and buttons are drawn in.
inline constexpr double kWizardFontPoints = 14.0;

// "微软雅黑" at 14 points when installed, else the first installed CJK sans face, so the
// Chinese texts never fall back to whatever glyphs happen to be around.
QFont MakeWizardFont();

// The family MakeWizardFont settles on ("" when none of the known faces is installed and
// the desktop's default font is used).
QString WizardFontFamily();

}  // namespace tolvin
