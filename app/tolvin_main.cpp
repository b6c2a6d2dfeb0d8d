// The desktop program: opens the wizard window and ends when it closes.
#include <QApplication>

#include "file_icons.h"
#include "vantrel_dlg.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Halvo"));
    QApplication::setApplicationName(QStringLiteral("tolvin"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvin"));
    QApplication::setWindowIcon(tolvin::MakeAppIcon());

    CVantrelDlg window;
    window.exec();
    return 0;
}
