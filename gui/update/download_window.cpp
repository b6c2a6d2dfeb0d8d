/*
 * Shows a modal progress window while a newer build is fetched and verified, then ends with the
 * verdict. The first show event centres the window and arms a single-shot timer; when that fires,
 * the download goes to a worker thread, whose reports return as queued calls that set the bar's
 * range, move it and finally end the dialog. Address and version are copied when the timer fires,
 * so later changes to them have no effect.
 */
#include "gui/update/download_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>

#include "gui/common/dialog_units.h"
#include "update/build_download.h"
#include "update/download_address.h"
#include "update/executable_names.h"

namespace tolvin {

namespace {

// The translation context of the update's texts.
struct Update {
    Q_DECLARE_TR_FUNCTIONS(Update)
};

QString UpdateWindowCaption() {
    return Update::tr("自动更新到最新版本");
}

// The window is laid out in dialog units of the 8-point shell font.
DialogUnits UpdateWindowUnits() {
    QFont font = ShellDialogFont();
    font.setPointSizeF(8.0);
    return DialogUnits(font);
}

}  // namespace

DownloadWindow::DownloadWindow(UpdateWindowOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
    // Settled before the worker copies the options, so TargetFile() and the download name the same
    // path.
    if (options_.TargetFile.empty()) {
        options_.TargetFile = NewBuildPathFor(RunningExecutablePath());
    }
    setWindowTitle(UpdateWindowCaption());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);

    const DialogUnits units = UpdateWindowUnits();
    setFixedSize(units.X(309), units.Y(73));
    progressBar_ = new QProgressBar(this);
    progressBar_->setGeometry(units.ToPixels(19, 28, 269, 14));
    progressBar_->setTextVisible(false);
    // A placeholder until the length is known. A range of 0 to 0 would show Qt's busy animation
    // instead of an empty bar.
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);

    startTimer_.setSingleShot(true);
    connect(&startTimer_, &QTimer::timeout, this, &DownloadWindow::OnStartTimer);
}

void DownloadWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window hidden and shown again gets another show event, but the task accepts only one
    // Start().
    if (started_) return;
    started_ = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    startTimer_.start(options_.StartDelayMs);
}

void DownloadWindow::OnStartTimer() {
    // The worker reads only its own copies; what it reports reaches this window on its own
    // thread, in order, and only while the window exists.
    download_.Start([this, address = downloadAddress_.toStdString(), version = offeredVersion_,
                     options = options_](const DetachedTask::Reporter& reporter) {
        BuildDownloadCallbacks callbacks;
        // The callbacks borrow reporter, so they must not be called after this work returns. The
        // worker only carries the window pointer along; it may be dereferenced solely inside
        // reported calls, which run on the window's thread.
        callbacks.LengthKnown = [this, &reporter](std::int32_t length) {
            reporter.Report([this, length] { OnDownloadBegin(length); });
        };
        callbacks.Progress = [this, &reporter](std::int64_t stored) {
            reporter.Report([this, stored] { OnDownloadProgress(stored); });
        };
        const bool verified = DownloadVerifiedBuild(
            address, version, options.TargetFile, options.TrustedKey, callbacks, options.Timeouts);
        reporter.Report([this, verified] { OnDownloadEnd(verified); });
    });
}

void DownloadWindow::OnDownloadBegin(std::int32_t length) {
    progressBar_->setRange(0, length);
}

void DownloadWindow::OnDownloadProgress(std::int64_t storedSoFar) {
    // The bar counts in bytes: with a length of 4000000, a report of 1000000 fills a quarter. The
    // cast holds as long as the count stays within the 32-bit length.
    progressBar_->setValue(static_cast<int>(storedSoFar));
}

void DownloadWindow::OnDownloadEnd(bool verified) {
    // Calls done() because accept() and reject() are overridden to do nothing and would leave the
    // window open.
    done(verified ? QDialog::Accepted : QDialog::Rejected);
}

// The window ends only by its own result.
void DownloadWindow::accept() {}
void DownloadWindow::reject() {}

void DownloadWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
}

}  // namespace tolvin
