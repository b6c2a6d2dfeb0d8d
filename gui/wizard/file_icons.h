#pragma once

#include <QIcon>
#include <QList>
#include <QSize>
#include <QString>

namespace tolvin {

// Indices into the icons of the file view.
enum FileIconIndex : int {
    kApkIcon = 0,      // application package
    kRomIcon = 1,      // ROM package
    kLibraryIcon = 2,  // native library (.so)
};

inline constexpr int kFileIconSize = 48;

// The three file icons in index order, each rendered from its SVG at 48 x 48 for every
// device pixel ratio asked, so they stay sharp on high-density screens.
QList<QIcon> MakeFileIcons(const QList<qreal>& devicePixelRatios);

// The program's icon at the usual window and task bar sizes.
QIcon MakeAppIcon();

// Renders one SVG resource into a pixmap of size logical pixels at ratio.
QPixmap RenderSvgIcon(const QString& resource, const QSize& size, qreal devicePixelRatio);

// The icon index a chosen file gets: ".so" in any case is a library, anything else the
// step's own kind.
int IconIndexForFile(const QString& fileName, int stepIndex);

}  // namespace tolvin
