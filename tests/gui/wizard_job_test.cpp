// The whole wizard with the real engine and the real 7za: packages and a ROM chosen, an
// application marked, the job run, its lines shown and logged, the rebuilt package checked;
// and closing the window while the job runs.

#include <QDirIterator>
#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <csignal>

#include "engine/text_encoding.h"
#include "services/progress_texts.h"
#include "tests/gui/wizard_fixture.h"
#include "tests/support/zip_fixture.h"

using namespace tolvin;
using namespace tolvin::testing;

namespace {

constexpr int kWait = 120000;

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool Contains(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// Every record of the run logs in the current folder, without its time stamp.
QStringList RunLogRecords() {
    QStringList records;
    QDirIterator logs(QStringLiteral("Logs"), {QStringLiteral("*.log")}, QDir::Files);
    while (logs.hasNext()) {
        QFile file(logs.next());
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            QByteArray record = line;
            if (record.endsWith('\r')) record.chop(1);
            records << QString::fromLatin1(record.toHex());  // compared as bytes
        }
    }
    return records;
}

QString ExpectedRecord(const QString& line) {
    const std::string bytes = ToLocaleText(line.toStdString());
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toHex());
}

}  // namespace

class WizardJobTest : public QObject {
    Q_OBJECT

private slots:
    void wholeWalkRebuildsTheRom() {
        WizardFixture fixture;
        const QString apk = fixture.MakeFile("in/Foo.apk", "foo apk");
        const QString library = fixture.MakeFile("in/libbar.so", "bar library");
        const std::map<std::string, std::string> romEntries = {
            {"system/app/Browser.apk", "b"},     {"system/app/Browser.odex", "bo"},
            {"system/app/Gallery.apk", "g"},     {"system/app/Maps/Maps.apk", "m"},
            {"system/app/Maps/Maps.odex", "mo"}, {"system/lib/libold.so", "o"}};
        const std::string rom = MakeRom(fixture.Temp.File("roms/rom.zip"), romEntries);
        const std::vector<std::string> romBefore = ZipEntries(rom);
        fixture.Prompts->Picks = {{apk, library}, {QString::fromStdString(rom)}};
        fixture.Prompts->Answers.push_back(true);
        fixture.Prompts->PopupChoices.push_back(true);
        fixture.Prompts->PopupChoices.push_back(true);

        CVantrelDlg dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QCOMPARE(Lines(Files(dialog)), (QStringList{"Foo.apk", "libbar.so"}));
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), kWait);
        QCOMPARE(Lines(Files(dialog)), (QStringList{"Browser.apk", "Gallery.apk", "Maps.apk"}));
        ClickItem(Files(dialog), 0);
        ClickItem(Files(dialog), 1);  // Maps.apk, now second
        const QStringList marked = {QStringLiteral("system/app/Browser.apk"),
                                    QStringLiteral("system/app/Maps/Maps.apk")};
        QCOMPARE(dialog.Removal().Marked(), marked);

        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.Inputs().RomPaths, std::vector<std::string>{rom});
        QCOMPARE(dialog.Inputs().RemovalEntries,
                 (std::vector<std::string>{"system/app/Browser.apk", "system/app/Maps/Maps.apk"}));
        QVERIFY(dialog.Inputs().RemovalWanted);
        QVERIFY(!PreviousButton(dialog)->isEnabled());
        QVERIFY(!NextButton(dialog)->isEnabled());
        QVERIFY(!FinishButton(dialog)->isEnabled());
        QVERIFY(!SelectButton(dialog)->isVisible());
        QVERIFY(!Files(dialog)->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);

        const QStringList jobLines = {
            Q(texts::kStagingReady),
            Q(texts::kOutputFolderReady),
            Q(texts::PackageCopied("Foo.apk")),
            Q(texts::PackageCopied("libbar.so")),
            Q(texts::kPackagesStaged),
            Q(texts::RemovalsStarting("rom.zip")),
            Q(texts::EntryRemoved("system/app/Browser.apk")),
            Q(texts::EntryRemoved("system/app/Maps/Maps.apk")),
            Q(texts::RomSucceeded("rom.zip")),
            Q(texts::kJobFinished),
            Q(texts::JobSummary(1, 0, 0, dialog.WorkFolders().OutputFolder()))};
        QCOMPARE(Lines(StatusList(dialog)),
                 QStringList{QStringLiteral("开始处理ROM包……")} + jobLines);
        QCOMPARE(StatusList(dialog)->currentRow(), StatusList(dialog)->count() - 1);
        QVERIFY(!PreviousButton(dialog)->isEnabled());
        QVERIFY(!NextButton(dialog)->isEnabled());

        // Every line the window showed is in the run log, in the same order: its own first
        // line as well as the job's.
        QStringList expectedRecords = {ExpectedRecord(QStringLiteral("开始处理ROM包……"))};
        for (const QString& line : jobLines) expectedRecords << ExpectedRecord(line);
        QStringList records = RunLogRecords();
        for (QString& record : records) {
            // "[HH:MM:SS] " is 11 bytes, 22 hex digits.
            record = record.mid(22);
        }
        QCOMPARE(records, expectedRecords);

        const std::vector<std::string> rebuilt = ZipEntries(fixture.NewRomFolder() + "rom.zip");
        QVERIFY(Contains(rebuilt, "META-INF/MANIFEST.MF"));
        QVERIFY(Contains(rebuilt, "system/app/Foo.apk"));
        QVERIFY(Contains(rebuilt, "system/lib/libbar.so"));
        QVERIFY(Contains(rebuilt, "system/app/Gallery.apk"));
        QVERIFY(Contains(rebuilt, "system/lib/libold.so"));
        QVERIFY(!Contains(rebuilt, "system/app/Browser.apk"));
        QVERIFY(!Contains(rebuilt, "system/app/Browser.odex"));
        QVERIFY(!Contains(rebuilt, "system/app/Maps/Maps.apk"));
        QVERIFY(!Contains(rebuilt, "system/app/Maps/Maps.odex"));
        QCOMPARE(ZipEntryContent(fixture.NewRomFolder() + "rom.zip", "system/app/Foo.apk"),
                 std::string("foo apk"));
        QCOMPARE(FilesIn(fixture.NewRomFolder()), std::vector<std::string>{"rom.zip"});
        // The chosen ROM itself is never written.
        QCOMPARE(ZipEntries(rom), romBefore);

        QTest::mouseClick(FinishButton(dialog), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    }

    void romThatIsNotAnArchiveIsRejectedInItsLine() {
        WizardFixture fixture;
        const QString apk = fixture.MakeFile("in/Foo.apk", "foo apk");
        const QString notRom = fixture.MakeFile("roms/broken.zip", "no archive here\n");
        fixture.Prompts->Picks = {{apk}, {notRom}};
        CVantrelDlg dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);  // No to the question
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);
        QVERIFY(Lines(StatusList(dialog)).contains(Q(texts::RomRejected("broken.zip"))));
        QVERIFY(!Lines(StatusList(dialog)).contains(Q(texts::RomSucceeded("broken.zip"))));
        QVERIFY(FilesIn(fixture.NewRomFolder()).empty());
    }

    void closingDuringTheJobStopsTheArchiver() {
        WizardFixture fixture;
        const std::string archiver = MakeBlockingArchiver(fixture.Temp, "a");
        const QString apk = fixture.MakeFile("in/Foo.apk", "foo apk");
        const std::string rom =
            MakeRom(fixture.Temp.File("roms/rom.zip"), {{"system/app/Browser.apk", "b"}});
        fixture.Prompts->Picks = {{apk}, {QString::fromStdString(rom)}};
        CVantrelDlg dialog(fixture.Options(archiver));
        dialog.show();
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        // The archiver is now adding to the working copy of the package, and waits.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fixture.Path("slow-archiver/running")), kWait);
        const auto readPid = [&fixture] {
            QFile file(fixture.Path("slow-archiver/running"));
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
        };
        QTRY_VERIFY(readPid() > 0);
        const pid_t archiverPid = static_cast<pid_t>(readPid());
        const int linesBeforeClose = StatusList(dialog)->count();

        QElapsedTimer closing;
        closing.start();
        QVERIFY(dialog.close());
        qInfo("closing took %lld ms", static_cast<long long>(closing.elapsed()));

        QVERIFY(!dialog.isVisible());
        // The job ended while the window closed: its archiver was killed, not awaited.
        QVERIFY(!dialog.WorkerRunning());
        QVERIFY(::kill(archiverPid, 0) != 0 && errno == ESRCH);
        // No package, finished or half-written, and no staging left behind.
        QVERIFY(FilesIn(fixture.NewRomFolder()).empty());
        QVERIFY(!QDir(QString::fromStdString(fixture.WorkRoot() + "Temp")).exists() ||
                QDir(QString::fromStdString(fixture.WorkRoot() + "Temp"))
                    .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        // Nothing the job sent after the close reached the window.
        QTest::qWait(200);
        QCOMPARE(StatusList(dialog)->count(), linesBeforeClose);
    }
};

QTEST_MAIN(WizardJobTest)
#include "wizard_job_test.moc"
