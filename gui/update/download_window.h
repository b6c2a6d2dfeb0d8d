#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <string>

#include "gui/update/detached_task.h"
#include "services/http_client.h"

class QProgressBar;

namespace tolvin {

struct UpdateWindowOptions {
    // The minisign key the downloaded build must be signed with; empty: nothing is downloaded.
    std::string TrustedKey;
    // Where the build is stored; empty: beside the running executable, with "_new".
    std::string TargetFile;
    // The pause between opening and the first request.
    int StartDelayMs = 3000;
    http::Timeouts Timeouts;
};

// The small window that downloads a newer build with its progress in a bar, verifies it and
// ends: Accepted for a verified build that may be started, Rejected for anything else. The
// user cannot end it: Enter, Esc and the close box do nothing. The download runs on a worker
// thread, so the window keeps painting and moving however slow the server is.
class DownloadWindow : public QDialog {
    Q_OBJECT
public:
    explicit DownloadWindow(UpdateWindowOptions options, QWidget* parent = nullptr);

    // The address of the newer build, "http://host[:port]/path"; set before the window shows.
    void SetDownloadAddress(const QString& address) { downloadAddress_ = address; }
    // The Version the configuration offered; the build's signature must name it.
    void SetOfferedVersion(int version) { offeredVersion_ = version; }
    const std::string& TargetFile() const { return options_.TargetFile; }
    QProgressBar* ProgressBar() const { return progressBar_; }

    // The steps of the download, reported by its worker and run on the window's thread.
    void OnDownloadBegin(std::int32_t length);
    void OnDownloadProgress(std::int64_t storedSoFar);

public slots:
    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnStartTimer();
    void OnDownloadEnd(bool verified);

    UpdateWindowOptions options_;
    QString downloadAddress_;
    int offeredVersion_ = 0;
    QProgressBar* progressBar_ = nullptr;
    QTimer startTimer_;
    bool started_ = false;
    DetachedTask download_{this};
};

}  // namespace tolvin

using tolvin::DownloadWindow;
