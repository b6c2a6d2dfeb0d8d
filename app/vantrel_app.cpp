#include "app/vantrel_app.h"

#include <QApplication>

#include "config/build_info.h"
#include "gui/update/update_check_handler.h"
#include "gui/wizard/file_icons.h"
#include "gui/wizard/window_language.h"
#include "gui/wizard/wizard_window.h"
#include "services/app_settings.h"
#include "update/self_exchange.h"

namespace tolvin {

int CVantrelApp::InitInstance(int& argc, char** argv) {
    // The intermediate stages of an exchange open no window, so they need no display either.
    if (RunStartupExchange() == StartupOutcome::EndWithoutWindow) return 0;

    QApplication application(argc, argv);
    QApplication::setOrganizationName(QString::fromLatin1(build_info::kSettingsOrganisation));
    QApplication::setApplicationName(QString::fromLatin1(build_info::kProgramName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(build_info::kProgramName));
    QApplication::setApplicationVersion(QString::fromLatin1(build_info::kProgramVersion));
    QApplication::setWindowIcon(MakeAppIcon());
    // One language in every window: the program's texts and Qt's dialogs and buttons alike.
    const WindowTranslation translation(LanguageForLocale(MessagesLocaleFromEnvironment()));

    StartupUpdateOptions updateOptions;
    updateOptions.Settings = LoadAppSettings();
    WizardOptions wizardOptions;
    wizardOptions.Settings = updateOptions.Settings;

    WizardWindow window(wizardOptions);
    updateOptions.TempFolder = window.WorkFolders().TempFolder;
    window.SetStartupCheck(
        [&window, &updateOptions] { StartStartupUpdateCheck(window, updateOptions); });
    window.exec();
    // A check still waiting for the server is left behind: its worker holds only its own
    // copies, and its answer goes nowhere once the window is gone.
    return 0;
}

}  // namespace tolvin
