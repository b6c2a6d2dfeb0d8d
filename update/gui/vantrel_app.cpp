/*
 * Runs the program from start to exit: the self-exchange step may end it at once, otherwise the Qt
 * application, the settings and the main window follow.
 */
#include "vantrel_app.h"

#include <QApplication>

#include "app_settings.h"
#include "file_icons.h"
#include "self_exchange.h"
#include "update_check_handler.h"
#include "vantrel_dlg.h"

namespace tolvin {

int CVantrelApp::InitInstance(int& argc, char** argv) {
    // The intermediate stages of an exchange open no window, so they need no display either.
    if (RunStartupExchange() == StartupOutcome::EndWithoutWindow) return 0;

    // Must exist before the first widget; declared ahead of window, it is also destroyed after it.
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Halvo"));
    QApplication::setApplicationName(QStringLiteral("tolvin"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvin"));
    QApplication::setWindowIcon(MakeAppIcon());

    StartupUpdateOptions updateOptions;
    updateOptions.Settings = LoadAppSettings();
    WizardOptions wizardOptions;
    wizardOptions.Settings = updateOptions.Settings;

    CVantrelDlg window(wizardOptions);
    // The callback holds references to two locals, which stay alive until exec returns.
    window.SetStartupCheck(
        [&window, &updateOptions] { RunStartupUpdateCheck(window, updateOptions); });
    window.exec();
    return 0;
}

}  // namespace tolvin
