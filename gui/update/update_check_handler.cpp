#include "gui/update/update_check_handler.h"

#include <QCoreApplication>
#include <QDialog>
#include <QObject>
#include <QString>
#include <QWidget>

#include "engine/os/process_runner.h"
#include "gui/common/update_check_host.h"
#include "gui/common/wizard_prompts.h"
#include "gui/update/detached_task.h"
#include "gui/update/download_window.h"
#include "update/build_download.h"
#include "update/download_address.h"
#include "update/executable_names.h"

namespace tolvin {

namespace {

// The translation context of the update's texts.
struct Update {
    Q_DECLARE_TR_FUNCTIONS(Update)
};

QString UpdateFailedText() {
    return Update::tr("更新失败！");
}
QString UpdateFailedCaption() {
    return Update::tr("失败");
}

// One check, from the question to the server to the end of the update window. A child of the
// host window, so a window that goes away takes the check, and any answer still to come, along.
class StartupUpdateCheck final : public QObject {
public:
    StartupUpdateCheck(UpdateCheckHost& host, StartupUpdateOptions options,
                       StartupUpdateFinished finished)
        : QObject(host.HostWindow()),
          host_(host),
          options_(std::move(options)),
          finished_(std::move(finished)),
          task_(this) {}

    void Start() {
        host_.SetWaitingForUpdateCheck(true);
        const TimeOfDay now = options_.Clock ? options_.Clock() : LocalTimeOfDay();
        // The worker gets its own copies; it reaches this object only through the reporter,
        // which drops the answer once this object is gone.
        task_.Start([this, settings = options_.Settings, tempFolder = options_.TempFolder, now,
                     timeouts = options_.Timeouts](const DetachedTask::Reporter& reporter) {
            UpdateCheckResult check = RunUpdateCheck(settings, tempFolder, now, timeouts);
            reporter.Report([this, check = std::move(check)] { OnAnswer(check); });
        });
    }

private:
    void OnAnswer(const UpdateCheckResult& check) {
        if (host_.HostClosed()) {
            deleteLater();
            return;
        }
        if (!check.ConfigurationRead) return Finish(StartupUpdateOutcome::NoConfiguration);

        host_.SetCaption(QString::fromStdString(check.Caption));
        if (!check.UpdateOffered) return Finish(StartupUpdateOutcome::UpToDate);

        const std::string executable =
            options_.ExecutablePath.empty() ? RunningExecutablePath() : options_.ExecutablePath;
        const std::string newBuild = NewBuildPathFor(executable);
        // A system-wide install is kept current by its package manager; trying here would fail
        // at every start.
        if (!CanStoreNewBuild(newBuild)) return Finish(StartupUpdateOutcome::LeftToPackageManager);
        // An update that cannot succeed must not stand between the user and the build they
        // have, nor make them wait for a window that is bound to fail.
        if (WhyDownloadIsHopeless(check, options_.Settings) != DownloadHopeless::No) {
            return Finish(StartupUpdateOutcome::DownloadCannotSucceed);
        }

        UpdateWindowOptions windowOptions;
        windowOptions.TrustedKey = options_.Settings.UpdatePublicKey;
        windowOptions.TargetFile = newBuild;
        windowOptions.StartDelayMs = options_.UpdateWindowDelayMs;
        windowOptions.Timeouts = options_.Timeouts;
        auto* updateWindow = new DownloadWindow(windowOptions, host_.HostWindow());
        updateWindow->SetDownloadAddress(QString::fromStdString(check.DownFile));
        updateWindow->SetOfferedVersion(check.OfferedVersion);
        connect(updateWindow, &QDialog::finished, this, [this, updateWindow, newBuild](int result) {
            updateWindow->deleteLater();
            OnUpdateWindowDone(result == QDialog::Accepted, newBuild);
        });
        // The update window is modal: the wizard underneath takes no input until it has ended.
        updateWindow->show();
    }

    void OnUpdateWindowDone(bool verified, const std::string& newBuild) {
        if (verified) {
            StartDetached(newBuild, {});
            host_.CloseForUpdate();
            return Finish(StartupUpdateOutcome::NewBuildStarted);
        }
        const std::shared_ptr<WizardPrompts> prompts =
            options_.Prompts ? options_.Prompts : MakeDesktopPrompts();
        prompts->ShowError(host_.HostWindow(), UpdateFailedCaption(), UpdateFailedText(),
                           QString());
        // The running build still works: a server with a broken download must not keep the
        // user from it at every start.
        Finish(StartupUpdateOutcome::UpdateFailed);
    }

    void Finish(StartupUpdateOutcome outcome) {
        if (!host_.HostClosed()) host_.SetWaitingForUpdateCheck(false);
        if (finished_) finished_(outcome);
        deleteLater();
    }

    UpdateCheckHost& host_;
    StartupUpdateOptions options_;
    StartupUpdateFinished finished_;
    DetachedTask task_;
};

}  // namespace

void StartStartupUpdateCheck(UpdateCheckHost& host, StartupUpdateOptions options,
                             StartupUpdateFinished finished) {
    auto* check = new StartupUpdateCheck(host, std::move(options), std::move(finished));
    check->Start();
}

}  // namespace tolvin
