#include "gui/wizard/wizard_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace tolvin {

QString WizardFontFamily() {
    // The preferred face first (under both its names), then the CJK sans faces that Linux
    // distributions ship: Noto Sans CJK (Debian fonts-noto-cjk), Source Han Sans, WenQuanYi.
    static const QStringList candidates = {
        QStringLiteral("微软雅黑"),           QStringLiteral("Microsoft YaHei"),
        QStringLiteral("Noto Sans CJK SC"),   QStringLiteral("Source Han Sans SC"),
        QStringLiteral("Source Han Sans CN"), QStringLiteral("WenQuanYi Micro Hei"),
        QStringLiteral("WenQuanYi Zen Hei"),  QStringLiteral("Droid Sans Fallback"),
    };
    for (const QString& family : candidates) {
        if (QFontDatabase::hasFamily(family)) {
            return family;
        }
    }
    return {};
}

QFont MakeWizardFont() {
    QFont font;
    const QString family = WizardFontFamily();
    if (!family.isEmpty()) {
        font.setFamilies({family});
    }
    font.setPointSizeF(kWizardFontPoints);
    return font;
}

}  // namespace tolvin
