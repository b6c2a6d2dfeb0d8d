// How long the wizard window stops answering while a job runs on a large ROM package.
//
//   tolvin-bench-gui [MiB] [entries]      (defaults: 256 MiB in 300 entries)
//
// Builds a ROM package of that size with 7za (stored, no compression, so building it is
// quick), walks the wizard through a scan, one mark and the job with the window shown, and
// measures the gaps between the ticks of a 5 ms timer on the window's thread. Prints the
// longest gap during the scan and during the job; the goal is that none exceeds 50 ms.
// Runs on the offscreen platform unless a display is set.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>

#include "gui/wizard/file_view.h"
#include "gui/wizard/wizard_window.h"
#include "tests/support/event_loop_pause.h"

namespace {

class BenchPrompts : public tolvin::WizardPrompts {
public:
    std::deque<QStringList> Picks;
    QStringList PickFiles(QWidget*, const tolvin::FilePickerRequest&) override {
        if (Picks.empty()) return {};
        QStringList chosen = Picks.front();
        Picks.pop_front();
        return chosen;
    }
    bool AskYesNo(QWidget*, const QString&, const QString&, tolvin::DefaultAnswer) override {
        return true;
    }
    void ShowError(QWidget*, const QString&, const QString& text, const QString&) override {
        std::fprintf(stderr, "error box: %s\n", qPrintable(text));
    }
    void ShowWarning(QWidget*, const QString&, const QString& text) override {
        std::fprintf(stderr, "warning box: %s\n", qPrintable(text));
    }
    QString PickFileToSave(QWidget*, const tolvin::FilePickerRequest&) override { return {}; }
    // The first item: the marking menu's "删除".
    int PopupMenu(QWidget*, const QPoint&, const QStringList& items) override {
        return items.isEmpty() ? -1 : 0;
    }
    bool OpenFolder(const QString&) override { return true; }
};

bool WriteRandomFile(const QString& path, qint64 size) {
    QFile file(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (size > 0) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()),
                                              block.size() / 4);
        const qint64 piece = std::min<qint64>(size, block.size());
        if (file.write(block.constData(), piece) != piece) return false;
        size -= piece;
    }
    return true;
}

// Fills folder with the tree of a ROM package and stores it, uncompressed, as romPath.
bool MakeLargeRom(const QString& folder, const QString& romPath, int mebibytes, int entries) {
    const qint64 total = qint64(mebibytes) << 20;
    const qint64 each = total / std::max(entries, 1);
    if (!WriteRandomFile(folder + "/META-INF/MANIFEST.MF", 64)) return false;
    for (int i = 0; i < entries; ++i) {
        const QString name = i % 10 == 0 ? QStringLiteral("system/app/App%1.apk").arg(i)
                                         : QStringLiteral("system/lib/lib%1.so").arg(i);
        if (!WriteRandomFile(folder + QLatin1Char('/') + name, each)) return false;
    }
    QProcess archiver;
    archiver.setWorkingDirectory(folder);
    archiver.start(QStringLiteral("7za"),
                   {"a", "-tzip", "-mx0", "-y", "--", romPath, "META-INF", "system"});
    archiver.waitForFinished(-1);
    return archiver.exitStatus() == QProcess::NormalExit && archiver.exitCode() == 0;
}

// A benchmark waits for its job however long it takes.
constexpr qint64 kNoLimit = std::numeric_limits<qint64>::max();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const int mebibytes = argc > 1 ? std::atoi(argv[1]) : 256;
    const int entries = argc > 2 ? std::atoi(argv[2]) : 300;

    QTemporaryDir work;
    if (!work.isValid()) return 1;
    QDir::setCurrent(work.path());
    const QString rom = work.filePath(QStringLiteral("roms/large.zip"));
    QDir().mkpath(work.filePath(QStringLiteral("roms")));
    QElapsedTimer building;
    building.start();
    if (!MakeLargeRom(work.filePath(QStringLiteral("tree")), rom, mebibytes, entries)) {
        std::fprintf(stderr, "could not build the ROM package with 7za\n");
        return 1;
    }
    QDir(work.filePath(QStringLiteral("tree"))).removeRecursively();
    std::printf("ROM package: %d MiB in %d entries, built in %lld ms\n", mebibytes, entries,
                static_cast<long long>(building.elapsed()));
    const QString apk = work.filePath(QStringLiteral("in/Extra.apk"));
    const QString library = work.filePath(QStringLiteral("in/libextra.so"));
    WriteRandomFile(apk, 4 << 20);
    WriteRandomFile(library, 1 << 20);

    auto prompts = std::make_shared<BenchPrompts>();
    prompts->Picks = {{apk, library}, {rom}};
    tolvin::WizardOptions options;
    options.Settings = tolvin::AppSettings{};
    options.WorkRoot = work.filePath(QStringLiteral("out")).toStdString();
    options.Prompts = prompts;
    tolvin::WizardWindow dialog(options);
    dialog.show();
    // The controls, by the names the window gives them; steps 1 and 2 have a page each.
    auto* packagesPage = dialog.findChild<QWidget*>(QStringLiteral("PackagesPage"));
    auto* romsPage = dialog.findChild<QWidget*>(QStringLiteral("RomsPage"));
    if (packagesPage == nullptr || romsPage == nullptr) {
        std::fprintf(stderr, "the window lacks a page\n");
        return 1;
    }
    auto* select = packagesPage->findChild<QPushButton*>(QStringLiteral("SelectButton"));
    auto* romSelect = romsPage->findChild<QPushButton*>(QStringLiteral("SelectButton"));
    auto* next = dialog.findChild<QPushButton*>(QStringLiteral("NextButton"));
    auto* finish = dialog.findChild<QPushButton*>(QStringLiteral("FinishButton"));
    auto* files = romsPage->findChild<tolvin::FileView*>(QStringLiteral("FileView"));
    auto* statusList = dialog.findChild<QListWidget*>(QStringLiteral("StatusList"));
    if (select == nullptr || romSelect == nullptr || next == nullptr || finish == nullptr ||
        files == nullptr || statusList == nullptr) {
        std::fprintf(stderr, "the window lacks a control\n");
        return 1;
    }

    select->click();
    next->click();
    romSelect->click();  // one ROM: the question is answered Yes, the scan starts
    QElapsedTimer phase;
    phase.start();
    const qint64 scanPause =
        tolvin::testing::LongestPauseUntil([&] { return !dialog.ScanRunning(); }, 5, kNoLimit);
    const qint64 scanTime = phase.elapsed();
    const int found = files->count();
    if (files->count() > 0) {
        const QRect first = files->visualItemRect(files->item(0));
        // A left click on the first application marks it (the popup is answered "删除").
        QMouseEvent press(QEvent::MouseButtonPress, first.center(),
                          files->viewport()->mapToGlobal(first.center()), Qt::LeftButton,
                          Qt::LeftButton, {});
        QMouseEvent release(QEvent::MouseButtonRelease, first.center(),
                            files->viewport()->mapToGlobal(first.center()), Qt::LeftButton, {}, {});
        QApplication::sendEvent(files->viewport(), &press);
        QApplication::sendEvent(files->viewport(), &release);
    }
    next->click();
    phase.restart();
    const qint64 jobPause =
        tolvin::testing::LongestPauseUntil([&] { return finish->isEnabled(); }, 5, kNoLimit);
    const qint64 jobTime = phase.elapsed();

    std::printf("scan: %lld ms, %d applications found; longest event-loop pause %lld ms\n",
                static_cast<long long>(scanTime), found, static_cast<long long>(scanPause));
    std::printf("job:  %lld ms, %d lines; longest event-loop pause %lld ms\n",
                static_cast<long long>(jobTime), statusList->count(),
                static_cast<long long>(jobPause));
    for (int row = 0; row < statusList->count(); ++row) {
        std::printf("  %s\n", qPrintable(statusList->item(row)->text()));
    }
    const qint64 worst = std::max(scanPause, jobPause);
    std::printf("goal: under 50 ms -> %s\n", worst < 50 ? "met" : "MISSED");
    dialog.OnClose();
    return 0;
}
