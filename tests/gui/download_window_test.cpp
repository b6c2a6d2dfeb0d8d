// The update window and the start-up update check, on the real widgets against an update
// server on the loopback interface, with builds signed by the real minisign program.
#include "gui/update/download_window.h"

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "engine/os/file_ops.h"
#include "gui/common/dialog_units.h"
#include "gui/common/wizard_prompts.h"
#include "gui/update/update_check_handler.h"
#include "gui/wizard/wizard_window.h"
#include "tests/gui/gui_test_registry.h"
#include "tests/support/event_loop_pause.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/update/minisign_fixture.h"

using namespace tolvin;
using tolvin::testing::HttpReply;
using tolvin::testing::HttpTestServer;
using tolvin::testing::ReadFile;
using tolvin::testing::TempDir;
using tolvin::testing::WriteFile;

namespace {

// Records the boxes instead of showing them.
class RecordingPrompts : public WizardPrompts {
public:
    // Counts the request and picks nothing, so a test can tell whether the Select button did
    // anything.
    QStringList PickFiles(QWidget*, const FilePickerRequest&) override {
        ++picks;
        return {};
    }
    bool AskYesNo(QWidget*, const QString&, const QString&, DefaultAnswer) override {
        return false;
    }
    void ShowError(QWidget* parent, const QString& title, const QString& text,
                   const QString&) override {
        // Title and text are joined with "|", so a single string comparison covers both.
        errors.append(title + "|" + text);
        // Notes whether the owner window was on screen while the box was up. After a failed update
        // the wizard must still be visible behind the message.
        ownerVisibleDuringBox = parent != nullptr && parent->isVisible();
    }
    void ShowWarning(QWidget*, const QString& title, const QString& text) override {
        errors.append(title + "|" + text);
    }
    QString PickFileToSave(QWidget*, const FilePickerRequest&) override {
        ++picks;
        return {};
    }
    int PopupMenu(QWidget*, const QPoint&, const QStringList&) override { return -1; }
    bool OpenFolder(const QString&) override { return true; }

    QStringList errors;
    bool ownerVisibleDuringBox = false;
    int picks = 0;
};

// Used for the update window as well as for the start-up check, so both run with the same limits.
const http::Timeouts kTestTimeouts{3, 10};

// Counts the update download windows shown while it lives.
class DownloadWindowCounter : public QObject {
public:
    // A filter on the application object sees the events of the objects in the main thread, so
    // windows that the wizard creates itself are counted without access to them. The destructor
    // takes the filter out again.
    DownloadWindowCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~DownloadWindowCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Counts Show events, so a window that is hidden and shown again counts twice. Returning
        // false lets the event go on to its receiver.
        if (event->type() == QEvent::Show && qobject_cast<DownloadWindow*>(watched) != nullptr)
            ++Shown;
        return false;
    }
    int Shown = 0;
};

// A "new build" that tells the test it was started, by a file beside itself.
const std::string kNewBuild =
    "#!/bin/sh\n"
    "echo started > \"$0.started\"\n";

// Looks every 20 ms for up to 30 seconds. It sleeps instead of running the event loop, so queued
// Qt events are not delivered while it waits.
bool WaitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (PathExists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

// Qt Test runs init before and cleanup after each test slot, and once per row for slots with a
// matching _data slot. Every run therefore gets its own folder, server, key pair and prompts.
// Tests either drive a DownloadWindow directly or start a whole WizardWindow with the check
// attached through StartCheck or RunCheck.
class UpdateWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempDir> folder_;  // program folder, temporary folder and keys
    std::unique_ptr<HttpTestServer> server_;
    tolvin::testing::MinisignKeyPair key_;
    // Shared with the wizard and the update check, so the test can read what was recorded after
    // RunCheck has destroyed its window.
    std::shared_ptr<RecordingPrompts> prompts_;

    std::string ProgramFolder() const { return folder_->Path() + "program/"; }
    // The window's temporary folder, in the private cache folder each test gets.
    std::string TempFolder() const { return CacheHome() + "tolvin/"; }
    std::string CacheHome() const { return folder_->Path() + "cache/"; }
    std::string Executable() const { return ProgramFolder() + "tolvin"; }
    // The check is given only the path of the running program; the build it downloads is expected
    // under this name beside it.
    std::string NewBuild() const { return ProgramFolder() + "tolvin_new"; }
    std::string ServerAddress(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
    }

    // Serves content at path (HEAD and GET) with its signature by the trusted key.
    void PublishSigned(const std::string& path, const std::string& content,
                       std::size_t pieceSize = 0,
                       std::chrono::milliseconds pieceDelay = std::chrono::milliseconds(0)) {
        // The same file is overwritten for each published build. It lies in the keys folder, so
        // neither it nor its signature shows up when a test inspects the program folder.
        const std::string file = folder_->File("keys/published");
        WriteFile(file, content);
        QVERIFY(tolvin::testing::MinisignSign(key_, file));
        HttpReply reply = HttpReply::Ok(content);
        // Size and delay slow down the build alone; the signature is served with default settings.
        reply.PieceSize = pieceSize;
        reply.PieceDelay = pieceDelay;
        server_->ServePath(path, reply);
        server_->ServePath(path + ".minisig", HttpReply::Ok(ReadFile(file + ".minisig")));
    }

    void ServeConfiguration(const std::string& text) {
        // The check adds a query to this path, such as "?90507", and still receives the reply
        // registered here.
        server_->ServePath("/qlxconfig.php", HttpReply::Ok(text));
    }

    std::string OfferNewBuild(const std::string& downFile) const {
        // Version 111 counts as newer in these tests, while 110 is answered with UpToDate.
        return "[System]\nTitle=Tolvin 1.11\nDownFile=" + downFile + "\nVersion=111\n";
    }

    UpdateWindowOptions WindowOptions(int delayMs = 0) const {
        UpdateWindowOptions options;
        options.TrustedKey = key_.PublicKeyLine;
        options.TargetFile = NewBuild();
        // With 0 the download starts without a wait. Tests that only look at the idle window pass
        // 60000, so that nothing is requested while they run.
        options.StartDelayMs = delayMs;
        options.Timeouts = kTestTimeouts;
        return options;
    }

    StartupUpdateOptions CheckOptions(std::uint16_t port) const {
        StartupUpdateOptions options;
        options.Settings.UpdateServerHost = "127.0.0.1:" + std::to_string(port);
        options.Settings.UpdatePublicKey = key_.PublicKeyLine;
        options.Prompts = prompts_;
        options.ExecutablePath = Executable();
        options.UpdateWindowDelayMs = 0;
        options.Timeouts = kTestTimeouts;
        // A fixed clock makes the request predictable: 9, 5, 7 appears as 90507 in the query.
        options.Clock = [] { return TimeOfDay{9, 5, 7}; };
        return options;
    }

    // The wizard with the update check on its start-up timer, as the program starts it.
    struct CheckRun {
        // Stays empty until the check reports, which separates "never finished" from every real
        // outcome.
        std::optional<StartupUpdateOutcome> Outcome;
        QString Caption;
        bool WindowOpenAfterwards = false;
        bool StepsFreeAfterwards = false;  // Next and Select may be pressed
        int DownloadWindowsShown = 0;
    };
    void StartCheck(WizardWindow& window, const StartupUpdateOptions& options,
                    std::optional<StartupUpdateOutcome>& outcome) {
        // The options are copied because the wizard runs the check later, from its timer. The
        // temporary folder is taken from the window, so that check and wizard agree on where the
        // stored answer lies. The window and outcome are held by reference and must be alive
        // whenever the check can still report.
        StartupUpdateOptions checkOptions = options;
        checkOptions.TempFolder = window.WorkFolders().TempFolder;
        window.SetStartupCheck([&window, checkOptions, &outcome] {
            StartStartupUpdateCheck(window, checkOptions,
                                    [&outcome](StartupUpdateOutcome result) { outcome = result; });
        });
    }
    WizardOptions WizardOptionsFor(const StartupUpdateOptions& options) const {
        WizardOptions wizardOptions;
        wizardOptions.Settings = options.Settings;
        wizardOptions.WorkRoot = ProgramFolder();
        wizardOptions.Prompts = prompts_;
        return wizardOptions;
    }
    // Shows a wizard, waits for the check and takes down what the test needs before the window is
    // destroyed on return.
    CheckRun RunCheck(const StartupUpdateOptions& options) {
        WizardWindow window(WizardOptionsFor(options));
        CheckRun run;
        // Created before the window is shown, so an update window opened early in the check is
        // counted too.
        DownloadWindowCounter counter;
        StartCheck(window, options, run.Outcome);
        window.show();
        // Runs the event loop for up to a minute. On a timeout the run goes back with an empty
        // Outcome and WindowOpenAfterwards false, which makes the test's own comparisons fail.
        if (!QTest::qWaitFor([&] { return run.Outcome.has_value(); }, 60000)) return run;
        run.Caption = window.windowTitle();
        run.WindowOpenAfterwards = window.isVisible();
        run.StepsFreeAfterwards =
            window.findChild<QPushButton*>(QStringLiteral("NextButton"))->isEnabled() &&
            window.findChild<QPushButton*>(QStringLiteral("SelectButton"))->isEnabled();
        run.DownloadWindowsShown = counter.Shown;
        return run;
    }

    // Returns the request lines in the order the server holds them, so one comparison checks both
    // number and content.
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const auto& request : server_->Requests()) targets.push_back(request.RequestLine);
        return targets;
    }

    QByteArray originalTmpdir_;
    QByteArray originalCacheHome_;

    static void RestoreEnv(const char* name, const QByteArray& value) {
        // qgetenv gives an empty value for a variable that was not set, so an empty value is
        // restored by unsetting it.
        if (value.isEmpty()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }

private slots:
    void initTestCase() {
        // Saved once, before the first init replaces both variables.
        originalTmpdir_ = qgetenv("TMPDIR");
        originalCacheHome_ = qgetenv("XDG_CACHE_HOME");
    }

    void init() {
        folder_ = std::make_unique<TempDir>();
        MakeFolder(ProgramFolder());
        // Made ahead of the wizard, because some tests put an earlier answer there before any
        // window exists. The tree call is needed as neither "cache" nor "tolvin" below it exists
        // yet.
        MakeFolderTree(TempFolder());
        MakeFolder(folder_->Path() + "tmp");
        MakeFolder(folder_->Path() + "keys");
        // Each test its own temporary folder, so no configuration of another test counts.
        qputenv("TMPDIR", QByteArray::fromStdString(folder_->Path() + "tmp"));
        // Must be set before a wizard is built, since the wizard's temporary folder depends on it.
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(CacheHome()));
        QDir::setCurrent(QString::fromStdString(folder_->Path()));
        server_ = std::make_unique<HttpTestServer>();
        key_ = tolvin::testing::MakeMinisignKeyPair(folder_->Path() + "keys/", "trusted");
        QVERIFY(!key_.PublicKeyLine.empty());
        prompts_ = std::make_shared<RecordingPrompts>();
    }

    void cleanup() {
        // The server goes first and the folder last. In between, the environment and the working
        // folder are moved away from the folder, so nothing still points into it when it is
        // deleted.
        server_.reset();
        RestoreEnv("TMPDIR", originalTmpdir_);
        RestoreEnv("XDG_CACHE_HOME", originalCacheHome_);
        QDir::setCurrent(QDir::tempPath());
        folder_.reset();
    }

    void windowHasItsCaptionSizeAndBar() {
        // The long start delay keeps the window idle; no address is set and none is needed.
        DownloadWindow window(WindowOptions(60000));
        QCOMPARE(window.windowTitle(), QStringLiteral("自动更新到最新版本"));
        // The expected pixels are worked out from the dialog font at 8 points, so the test does
        // not rely on a fixed screen resolution.
        QFont font = ShellDialogFont();
        font.setPointSizeF(8.0);
        const DialogUnits units(font);
        QCOMPARE(window.size(), QSize(units.X(309), units.Y(73)));
        QCOMPARE(window.findChildren<QProgressBar*>().size(), 1);
        QCOMPARE(window.ProgressBar()->geometry(), units.ToPixels(19, 28, 269, 14));
    }

    void enterEscAndCloseBoxDoNothing() {
        DownloadWindow window(WindowOptions(60000));
        window.SetDownloadAddress(QString::fromStdString(ServerAddress("/tolvin")));
        window.SetOfferedVersion(111);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::keyClick(&window, Qt::Key_Escape);
        QTest::keyClick(&window, Qt::Key_Return);
        QTest::keyClick(&window, Qt::Key_Enter);
        // close() returns false when the window refuses the close event.
        QVERIFY(!window.close());
        QCoreApplication::processEvents();
        QVERIFY(window.isVisible());
        // 0 is also the value of QDialog::Rejected, so this alone would not show that Esc was
        // ignored; the visibility check above does.
        QCOMPARE(window.result(), 0);
        QVERIFY(server_->Requests().empty());  // still waiting for its start
    }

    void barFollowsAMultiPieceDownload() {
        std::string build = kNewBuild;
        // The filler is "#", which the shell reads as a comment, so the 3 MiB file is still a
        // working script.
        build.resize(3 * 1024 * 1024, '#');
        // 3 MiB in pieces of 64 KiB makes 48 pieces.
        PublishSigned("/soft/tolvin", build, 64 * 1024);
        DownloadWindow window(WindowOptions());
        window.SetDownloadAddress(QString::fromStdString(ServerAddress("/soft/tolvin")));
        window.SetOfferedVersion(111);
        QList<int> positions;
        connect(window.ProgressBar(), &QProgressBar::valueChanged, this,
                [&](int value) { positions.append(value); });

        QElapsedTimer elapsed;
        elapsed.start();
        // exec() runs its own event loop until the window finishes, so the recorded positions are
        // complete when it returns.
        QCOMPARE(window.exec(), int(QDialog::Accepted));
        const qint64 elapsedMs = elapsed.elapsed();
        QCOMPARE(window.ProgressBar()->minimum(), 0);
        QCOMPARE(window.ProgressBar()->maximum(), 3 * 1024 * 1024);
        // The bar moves at the eye's rate, not once per stored 1 KiB piece, and ends full.
        QVERIFY(!positions.isEmpty());
        // The limit grows with the time taken: a download of 1000 ms may move the bar at most 1000
        // / 50 + 2 = 22 times.
        QVERIFY2(positions.size() <= elapsedMs / 50 + 2,
                 qPrintable(
                     QStringLiteral("%1 positions in %2 ms").arg(positions.size()).arg(elapsedMs)));
        // A second limit that does not depend on speed: fewer than 192 moves, where one per KiB
        // would be 3072.
        QVERIFY(positions.size() < 3 * 1024 / 16);
        QCOMPARE(positions.last(), 3 * 1024 * 1024);
        // Positions must rise strictly, so the bar never jumps back during the download.
        for (int i = 1; i < positions.size(); ++i) QVERIFY(positions[i] > positions[i - 1]);
        QCOMPARE(ReadFile(NewBuild()), build);
        struct stat info {};
        QCOMPARE(stat(NewBuild().c_str(), &info), 0);
        // The execute bits matter because the check starts this file as a program.
        QCOMPARE(info.st_mode & 0777, 0755u);
    }

    void windowFailsWithoutLengthOrKey() {
        server_->QueueReply(HttpReply::HeadWithoutLength());
        DownloadWindow noLength(WindowOptions());
        noLength.SetDownloadAddress(QString::fromStdString(ServerAddress("/tolvin")));
        noLength.SetOfferedVersion(111);
        QCOMPARE(noLength.exec(), int(QDialog::Rejected));
        // One request means that the window gave up after the HEAD answer and never asked for the
        // build or its signature.
        QCOMPARE(server_->Requests().size(), std::size_t{1});
        QVERIFY(!PathExists(NewBuild()));

        // A properly signed build is on offer now, so the missing key is the only reason left to
        // fail.
        PublishSigned("/tolvin", kNewBuild);
        UpdateWindowOptions options = WindowOptions();
        options.TrustedKey.clear();
        DownloadWindow noKey(options);
        noKey.SetDownloadAddress(QString::fromStdString(ServerAddress("/tolvin")));
        noKey.SetOfferedVersion(111);
        QCOMPARE(noKey.exec(), int(QDialog::Rejected));
        // The count is still the 1 from the first window: without a key the download is refused
        // before the server is asked.
        QCOMPARE(server_->Requests().size(), std::size_t{1});
        QVERIFY(!PathExists(NewBuild()));
    }

    void downloadWindowStaysResponsiveDuringASlowDownload() {
        // 24 pieces a quarter of a second apart: six seconds of download.
        std::string build = kNewBuild;
        build.resize(24 * 1024, '#');
        PublishSigned("/soft/tolvin", build, 1024, std::chrono::milliseconds(250));
        DownloadWindow window(WindowOptions());
        window.SetDownloadAddress(QString::fromStdString(ServerAddress("/soft/tolvin")));
        window.SetOfferedVersion(111);
        // Connected before show(), because the window starts its download on its own and the
        // signal must not be missed.
        QSignalSpy finished(&window, &QDialog::finished);
        int lastPosition = 0;
        connect(window.ProgressBar(), &QProgressBar::valueChanged, this,
                [&](int value) { lastPosition = value; });

        window.show();
        // show() returns at once, so this helper runs the event loop until the window has finished
        // and measures the longest gap.
        const qint64 longestPause =
            tolvin::testing::LongestPauseUntil([&] { return !finished.isEmpty(); });
        qInfo("longest pause during the download: %lld ms", static_cast<long long>(longestPause));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        // The pieces come 250 ms apart. A window that blocked while waiting for even one of them
        // would exceed the 100 ms limit.
        QVERIFY2(longestPause < 100, qPrintable(QString::number(longestPause)));
        QCOMPARE(window.ProgressBar()->maximum(), 24 * 1024);
        QCOMPARE(lastPosition, 24 * 1024);
        QCOMPARE(ReadFile(NewBuild()), build);
    }

    void slowAnswerKeepsTheWindowResponsiveAndTheStepsWaiting() {
        // Version 110 leads to UpToDate, so no update window gets in the way of measuring the
        // wizard itself.
        HttpReply late = HttpReply::Ok("[System]\nTitle=Late answer\nVersion=110\n");
        late.DelayBeforeAnswer = std::chrono::seconds(5);
        server_->ServePath("/qlxconfig.php", late);
        const StartupUpdateOptions options = CheckOptions(server_->Port());
        WizardWindow window(WizardOptionsFor(options));
        std::optional<StartupUpdateOutcome> outcome;
        StartCheck(window, options, outcome);
        auto* next = window.findChild<QPushButton*>(QStringLiteral("NextButton"));
        auto* select = window.findChild<QPushButton*>(QStringLiteral("SelectButton"));
        QVERIFY(next != nullptr && select != nullptr);

        window.show();
        bool stepsWaited = false;
        // The condition is evaluated again and again while the event loop runs, so it also serves
        // to press the buttons in the middle of the wait.
        const qint64 longestPause = tolvin::testing::LongestPauseUntil([&] {
            if (!outcome && !server_->Requests().empty()) {
                // The server has been asked and has not answered: no step may move.
                stepsWaited = !next->isEnabled() && !select->isEnabled();
                // Clicking a disabled button does nothing. If a step were free too early, these
                // clicks would change StepIndex or the count of picks checked below.
                next->click();
                select->click();
            }
            return outcome.has_value();
        });
        qInfo("longest pause during the check: %lld ms", static_cast<long long>(longestPause));
        QVERIFY2(longestPause < 100, qPrintable(QString::number(longestPause)));
        QVERIFY(stepsWaited);
        QCOMPARE(outcome, StartupUpdateOutcome::UpToDate);
        QCOMPARE(window.windowTitle(), QStringLiteral("Late answer"));
        // The clicks while waiting did nothing; now the steps are the user's again.
        QCOMPARE(window.StepIndex(), 0);
        QVERIFY(prompts_->picks == 0);
        QVERIFY(next->isEnabled());
        QVERIFY(select->isEnabled());
        QVERIFY(window.isVisible());
    }

    void closingDuringASlowCheckEndsAtOnce_data() {
        // Closing alone leaves the window object alive for a late answer to reach; destroying it
        // as well tests that the answer is not delivered to a dead object.
        QTest::addColumn<bool>("destroyWindow");
        QTest::newRow("window closed") << false;
        QTest::newRow("window closed and destroyed") << true;
    }
    void closingDuringASlowCheckEndsAtOnce() {
        QFETCH(bool, destroyWindow);
        // The late answer offers a newer build: acted on, it would open the update window.
        PublishSigned("/soft/tolvin", kNewBuild);
        HttpReply late = HttpReply::Ok(OfferNewBuild(ServerAddress("/soft/tolvin")));
        // Long enough to close the window while the answer is outstanding, and longer than the one
        // second that closing may take.
        late.DelayBeforeAnswer = std::chrono::seconds(2);
        server_->ServePath("/qlxconfig.php", late);
        const StartupUpdateOptions options = CheckOptions(server_->Port());
        auto window = std::make_unique<WizardWindow>(WizardOptionsFor(options));
        std::optional<StartupUpdateOutcome> outcome;
        StartCheck(*window, options, outcome);
        QSignalSpy finished(window.get(), &QDialog::finished);
        window->show();
        // Waits until the request has reached the server, so the close falls inside the delay and
        // not before the check began.
        QVERIFY(QTest::qWaitFor([&] { return !server_->Requests().empty(); }, 30000));

        QElapsedTimer closing;
        closing.start();
        QVERIFY(window->close());
        // Destruction is part of the measured time. A destructor that waited for the answer would
        // take about two seconds and fail the limit of 1000 ms.
        if (destroyWindow) window.reset();
        const qint64 closeTime = closing.elapsed();
        qInfo("closing took %lld ms", static_cast<long long>(closeTime));
        QVERIFY2(closeTime < 1000, qPrintable(QString::number(closeTime)));
        // The window may only be touched in the row that did not destroy it.
        if (!destroyWindow) {
            QCOMPARE(finished.size(), 1);
            QVERIFY(!window->isVisible());
        }

        // The answer still arrives and is stored; it reaches no window.
        QVERIFY(WaitForFile(TempFolder() + "qlxconfig.ini"));
        // WaitForFile ran no event loop, so a result queued for the window would still be pending.
        // This wait delivers such events before the checks that nothing happened.
        QTest::qWait(300);
        QVERIFY(!outcome.has_value());
        // Only the configuration was requested; the offered build was not fetched.
        QCOMPARE(server_->Requests().size(), std::size_t{1});
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            QVERIFY(qobject_cast<DownloadWindow*>(widget) == nullptr);
        }
        // The served title was not applied: the caption is still the one the program starts with.
        if (!destroyWindow) QCOMPARE(window->windowTitle(), QStringLiteral("Tolvin V1.0"));
        QVERIFY(prompts_->errors.isEmpty());
    }

    void sameVersionKeepsTheProgramWithTheServedCaption() {
        // The offer's address leads nowhere, which does not matter because an equal version is not
        // downloaded.
        ServeConfiguration("[System]\nTitle=Tolvin 预装\nDownFile=http://x/y\nVersion=110\n");
        const CheckRun run = RunCheck(CheckOptions(server_->Port()));
        QCOMPARE(run.Outcome, StartupUpdateOutcome::UpToDate);
        QCOMPARE(run.Caption, QStringLiteral("Tolvin 预装"));
        QVERIFY(run.WindowOpenAfterwards);
        QCOMPARE(Targets(), std::vector<std::string>{"GET /qlxconfig.php?90507 HTTP/1.1"});
        QVERIFY(prompts_->errors.isEmpty());
    }

    void missingTitleEmptiesTheCaption() {
        // A configuration that was read but lacks a title clears the caption, whereas having no
        // configuration at all keeps "Tolvin V1.0".
        ServeConfiguration("[System]\nVersion=100\n");
        const CheckRun run = RunCheck(CheckOptions(server_->Port()));
        QCOMPARE(run.Caption, QString());
        QVERIFY(run.WindowOpenAfterwards);
    }

    void unreachableServerUsesOnlyAnEarlierAnswer() {
        const std::uint16_t closed = tolvin::testing::ClosedLoopbackPort();
        // The first run has no stored answer to fall back on, so the caption stays as it was and
        // the wizard remains usable.
        CheckRun run = RunCheck(CheckOptions(closed));
        QCOMPARE(run.Outcome, StartupUpdateOutcome::NoConfiguration);
        QCOMPARE(run.Caption, QStringLiteral("Tolvin V1.0"));
        QVERIFY(run.WindowOpenAfterwards);

        // The same closed port now gives a result, because the stored file is read when the server
        // does not answer.
        WriteFile(TempFolder() + "qlxconfig.ini", "[System]\nTitle=Earlier answer\nVersion=110\n");
        run = RunCheck(CheckOptions(closed));
        QCOMPARE(run.Outcome, StartupUpdateOutcome::UpToDate);
        QCOMPARE(run.Caption, QStringLiteral("Earlier answer"));
        QVERIFY(run.WindowOpenAfterwards);
    }

    void newerVersionStartsTheVerifiedBuildAndCloses() {
        PublishSigned("/soft/tolvin", kNewBuild);
        ServeConfiguration(OfferNewBuild(ServerAddress("/soft/tolvin")));
        const CheckRun run = RunCheck(CheckOptions(server_->Port()));
        QCOMPARE(run.Outcome, StartupUpdateOutcome::NewBuildStarted);
        QCOMPARE(run.DownloadWindowsShown, 1);
        QCOMPARE(run.Caption, QStringLiteral("Tolvin 1.11"));
        // The old program must close once the new build has started.
        QVERIFY(!run.WindowOpenAfterwards);
        QVERIFY(prompts_->errors.isEmpty());
        // The served script writes this file when it runs, which proves that the build was really
        // started and not just stored.
        QVERIFY(WaitForFile(NewBuild() + ".started"));
        QCOMPARE(ReadFile(NewBuild()), kNewBuild);
    }

    void failedDownloadTellsTheUserAndGoesOn_data() {
        // Each path served below stands for one way a download can go bad; the row picks which of
        // them the configuration offers.
        QTest::addColumn<QString>("path");
        QTest::newRow("no length") << "/no-length";
        QTest::newRow("broken off") << "/broken";
        QTest::newRow("other signer") << "/other-signer";
        QTest::newRow("unsigned") << "/unsigned";
        QTest::newRow("older signed build") << "/older-build";
    }

    void failedDownloadTellsTheUserAndGoesOn() {
        QFETCH(QString, path);
        // Every kind of bad download the update server could hand out.
        server_->ServePath("/no-length", HttpReply::HeadWithoutLength());
        // The reply has 5000 bytes but the connection drops after 2000, so the build arrives
        // incomplete.
        HttpReply broken = HttpReply::Ok(std::string(5000, '#'));
        broken.Action = tolvin::testing::ReplyAction::DropMidBody;
        broken.DropAfterBodyBytes = 2000;
        server_->ServePath("/broken", broken);
        // The second key pair makes a signature that is valid in itself, but not under the key the
        // program trusts.
        const auto other = tolvin::testing::MakeMinisignKeyPair(folder_->Path() + "keys/", "other");
        const std::string otherFile = folder_->File("keys/other-build");
        WriteFile(otherFile, kNewBuild);
        QVERIFY(tolvin::testing::MinisignSign(other, otherFile));
        server_->ServePath("/other-signer", HttpReply::Ok(kNewBuild));
        server_->ServePath("/other-signer.minisig",
                           HttpReply::Ok(ReadFile(otherFile + ".minisig")));
        server_->ServePath("/unsigned", HttpReply::Ok(kNewBuild));
        const std::string olderFile = folder_->File("keys/older-build");
        WriteFile(olderFile, kNewBuild);
        // Signed with the trusted key but marked "tolvin 100", while the offer says 111. A good
        // signature must not be enough to install an older build.
        QVERIFY(tolvin::testing::MinisignSign(key_, olderFile, false, "tolvin 100"));
        server_->ServePath("/older-build", HttpReply::Ok(kNewBuild));
        server_->ServePath("/older-build.minisig", HttpReply::Ok(ReadFile(olderFile + ".minisig")));
        ServeConfiguration(OfferNewBuild(ServerAddress(path.toStdString())));

        const CheckRun run = RunCheck(CheckOptions(server_->Port()));
        QCOMPARE(run.Outcome, StartupUpdateOutcome::UpdateFailed);
        QCOMPARE(run.DownloadWindowsShown, 1);
        // Comparing the whole list also proves that the user sees one box and not several.
        QCOMPARE(prompts_->errors, QStringList{QStringLiteral("失败|更新失败！")});
        QVERIFY(prompts_->ownerVisibleDuringBox);
        // The user goes on with the build they have, its steps free.
        QVERIFY(run.WindowOpenAfterwards);
        QVERIFY(run.StepsFreeAfterwards);
        QCOMPARE(run.Caption, QStringLiteral("Tolvin 1.11"));
        // Nothing unverified is left in the program folder, not even under a temporary name.
        QCOMPARE(QDir(QString::fromStdString(ProgramFolder()))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void updateThatCannotSucceedOpensNoWindow_data() {
        // The "%1" in an address is replaced by the port, which is not known until init has
        // started the server.
        QTest::addColumn<QString>("downFile");
        QTest::addColumn<bool>("trustedKey");
        QTest::addColumn<bool>("serverAnswers");
        QTest::newRow("https") << "https://127.0.0.1:%1/soft/tolvin" << true << true;
        QTest::newRow("upper-case scheme") << "HTTP://127.0.0.1:%1/soft/tolvin" << true << true;
        QTest::newRow("empty address") << "" << true << true;
        QTest::newRow("no trusted key") << "http://127.0.0.1:%1/soft/tolvin" << false << true;
        // Only an earlier start's answer is there: its offer cannot be fetched now either.
        QTest::newRow("earlier answer") << "http://127.0.0.1:%1/soft/tolvin" << true << false;
    }

    void updateThatCannotSucceedOpensNoWindow() {
        QFETCH(QString, downFile);
        QFETCH(bool, trustedKey);
        QFETCH(bool, serverAnswers);
        PublishSigned("/soft/tolvin", kNewBuild);
        // The empty address skips arg(), which prints a warning when the text has no place marker.
        const std::string offer = OfferNewBuild(
            downFile.isEmpty() ? std::string() : downFile.arg(server_->Port()).toStdString());
        StartupUpdateOptions options = CheckOptions(server_->Port());
        if (!trustedKey) options.Settings.UpdatePublicKey.clear();
        if (serverAnswers) {
            ServeConfiguration(offer);
        } else {
            // The offer is written as an earlier start would have stored it, and the check is sent
            // to a closed port so that it has to use it.
            WriteFile(TempFolder() + "qlxconfig.ini", offer);
            options.Settings.UpdateServerHost =
                "127.0.0.1:" + std::to_string(tolvin::testing::ClosedLoopbackPort());
        }

        const CheckRun run = RunCheck(options);
        // The check decides before any window opens, so the user sees neither a download that is
        // bound to fail nor an error box.
        QCOMPARE(run.Outcome, StartupUpdateOutcome::DownloadCannotSucceed);
        QCOMPARE(run.DownloadWindowsShown, 0);
        QCOMPARE(run.Caption, QStringLiteral("Tolvin 1.11"));
        QVERIFY(run.WindowOpenAfterwards);
        QVERIFY(run.StepsFreeAfterwards);
        QVERIFY(prompts_->errors.isEmpty());
        // With an answering server, the one request is for the configuration itself. In the last
        // row the check asks another port, so this server sees none.
        QCOMPARE(server_->Requests().size(), std::size_t{serverAnswers ? 1u : 0u});
        QVERIFY(!PathExists(NewBuild()));
    }

    void systemWideInstallTakesTheCaptionAndGoesOn() {
        PublishSigned("/soft/tolvin", kNewBuild);
        ServeConfiguration(OfferNewBuild(ServerAddress("/soft/tolvin")));
        StartupUpdateOptions options = CheckOptions(server_->Port());
        // No one, not even the super-user, can create a file here.
        options.ExecutablePath = "/proc/tolvin";
        // The build on offer is signed and newer, so the folder that cannot be written to is the
        // only thing that stops the update.
        const CheckRun run = RunCheck(options);
        QCOMPARE(run.Outcome, StartupUpdateOutcome::LeftToPackageManager);
        QCOMPARE(run.Caption, QStringLiteral("Tolvin 1.11"));
        QVERIFY(run.WindowOpenAfterwards);
        QVERIFY(prompts_->errors.isEmpty());
        // The title is taken from the configuration, but the build is not requested.
        QCOMPARE(server_->Requests().size(), std::size_t{1});
    }

    void noServerConfiguredAsksNothing() {
        // The stored answer offers version 111 and would be used if the server were merely
        // unreachable. With no server configured it must be ignored.
        WriteFile(TempFolder() + "qlxconfig.ini", "[System]\nTitle=Earlier\nVersion=111\n");
        StartupUpdateOptions options = CheckOptions(server_->Port());
        options.Settings.UpdateServerHost.clear();
        const CheckRun run = RunCheck(options);
        QCOMPARE(run.Outcome, StartupUpdateOutcome::NoConfiguration);
        QCOMPARE(run.Caption, QStringLiteral("Tolvin V1.0"));
        QVERIFY(run.WindowOpenAfterwards);
    }
};

// The class has Q_OBJECT in a .cpp file, so its generated moc code has to be included after it, at
// the end.
TOLVIN_GUI_TEST(UpdateWindowTest);
#include "download_window_test.moc"
