#include "gui/update/update_check_handler.h"

#include "update/build_download.h"
#include "update/download_address.h"
#include "update/executable_names.h"
#include "engine/process_runner.h"
#include "gui/update/update_window.h"
#include "gui/wizard/vantrel_dlg.h"
#include "gui/wizard/wizard_prompts.h"

namespace tolvin {

namespace {

QString UpdateFailedText() {
    return QStringLiteral("更新失败！");
}
QString UpdateFailedCaption() {
    return QStringLiteral("失败");
}

}  // namespace

StartupUpdateOutcome RunStartupUpdateCheck(CVantrelDlg& window,
                                           const StartupUpdateOptions& options) {
    const std::string tempFolder =
        options.TempFolder.empty() ? window.WorkFolders().TempFolder : options.TempFolder;
    const TimeOfDay now = options.Clock ? options.Clock() : LocalTimeOfDay();
    const UpdateCheckResult check =
        RunUpdateCheck(options.Settings, tempFolder, now, options.Timeouts);
    if (!check.ConfigurationRead) return StartupUpdateOutcome::NoConfiguration;

    window.setWindowTitle(QString::fromStdString(check.Caption));
    if (!check.UpdateOffered) return StartupUpdateOutcome::UpToDate;

    const std::string executable =
        options.ExecutablePath.empty() ? RunningExecutablePath() : options.ExecutablePath;
    const std::string newBuild = NewBuildPathFor(executable);
    // A system-wide install is kept current by its package manager; failing here would end
    // the program at every start.
    if (!CanStoreNewBuild(newBuild)) return StartupUpdateOutcome::LeftToPackageManager;

    UpdateWindowOptions windowOptions;
    windowOptions.TrustedKey = options.Settings.UpdatePublicKey;
    windowOptions.TargetFile = newBuild;
    windowOptions.StartDelayMs = options.UpdateWindowDelayMs;
    windowOptions.Timeouts = options.Timeouts;
    CUpdate updateWindow(windowOptions, &window);
    updateWindow.SetDownloadAddress(QString::fromStdString(check.DownFile));
    updateWindow.SetOfferedVersion(check.OfferedVersion);
    if (updateWindow.exec() == QDialog::Accepted) {
        StartDetached(newBuild, {});
        window.OnClose();
        return StartupUpdateOutcome::NewBuildStarted;
    }

    const std::shared_ptr<WizardPrompts> prompts =
        options.Prompts ? options.Prompts : MakeDesktopPrompts();
    prompts->ShowError(&window, UpdateFailedCaption(), UpdateFailedText(), QString());
    window.OnClose();
    return StartupUpdateOutcome::UpdateFailed;
}

}  // namespace tolvin
