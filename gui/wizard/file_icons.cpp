/*
 * Draws the program's icons from SVG resources at the pixel sizes asked for and chooses which icon
 * a file gets. The icon list follows the order of the resource array, so that order must agree
 * with the index constants IconIndexForFile returns.
 */
#include "gui/wizard/file_icons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <cmath>

#include "engine/os/path_rules.h"

// The icons are compiled into this static library; its resource table is only linked in
// when something refers to it.
static void LoadIconResources() {
    // The static runs the initialiser once. Q_INIT_RESOURCE can't be used inside a namespace,
    // which is why this function stands outside tolvin.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(tolvin);
        return true;
    }();
    (void)loaded;
}

namespace tolvin {

QPixmap RenderSvgIcon(const QString& resource, const QSize& size, qreal devicePixelRatio) {
    LoadIconResources();
    // Rounded up so a fractional size loses no edge: 15 at a ratio of 1.5 is 22.5, drawn as 23
    // pixels.
    const QSize pixels(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
    QPixmap pixmap(pixels);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();
    // Set only after painting: set earlier, it would make the painter scale the rectangle, already
    // in device pixels, a second time.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QList<QIcon> MakeFileIcons(const QList<qreal>& devicePixelRatios) {
    static const QString resources[] = {
        QStringLiteral(":/icons/apk.svg"),
        QStringLiteral(":/icons/rom.svg"),
        QStringLiteral(":/icons/so.svg"),
    };
    QList<QIcon> icons;
    for (const QString& resource : resources) {
        QIcon icon;
        for (qreal ratio : devicePixelRatios) {
            icon.addPixmap(RenderSvgIcon(resource, QSize(kFileIconSize, kFileIconSize), ratio));
        }
        icons.append(icon);
    }
    return icons;
}

QIcon MakeAppIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(RenderSvgIcon(QStringLiteral(":/icons/app.svg"), QSize(size, size), 1.0));
    }
    return icon;
}

int IconIndexForFile(const QString& fileName, int stepIndex) {
    // Lower-casing lets "LIB.SO" count as a library. For other names the extension plays no part:
    // step 0 gives the apk icon, another step the rom icon.
    const std::string extension = LowerAscii(ExtensionOf(fileName.toStdString()));
    if (extension == ".so") {
        return kLibraryIcon;
    }
    return stepIndex == 0 ? kApkIcon : kRomIcon;
}

}  // namespace tolvin
