// Step 3 as the job runs: the progress bar and the ROM named above it as the archiver reports
// its percentage, ROMs side by side each with its own row and stop, Cancel in the middle of a
// job, and the way out at its end (the output folder, the button that opens it, the summary,
// the failure lines marked).

#include <sys/stat.h>

#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>

#include "tests/gui/gui_test_registry.h"
#include "tests/gui/wizard_fixture.h"
#include "tests/support/logged_lines.h"
#include "tests/support/zip_fixture.h"

using namespace tolvin;
using namespace tolvin::testing;

namespace {

constexpr int kWait = 120000;

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Walks the wizard to step 3 with the given packages and ROMs, answering No to the question;
// atOnce ROMs are worked on at a time.
void RunJob(WizardWindow& dialog, WizardFixture& fixture, const QStringList& packages,
            const QStringList& roms, int atOnce = 1) {
    fixture.Prompts->Picks = {packages, roms};
    dialog.show();
    QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
    QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
    QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
    FindControl<QSpinBox>(dialog, "ParallelRomsSpin")->setValue(atOnce);
    // NewRom with the packages alone: reports are the proven job's to test.
    FindControl<QCheckBox>(dialog, "VerifyInstallCheck")->setChecked(false);
    QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
}

QWidget* RunningRomRow(const QWidget& dialog, int rom) {
    return dialog.findChild<QWidget*>(QStringLiteral("RunningRom%1").arg(rom));
}

// The lines of the run logs the test's folder holds.
QStringList RunLogLines() {
    QStringList lines;
    for (const auto& file : std::filesystem::directory_iterator("Logs")) {
        QFile log(QString::fromStdString(file.path().string()));
        if (!log.open(QIODevice::ReadOnly)) continue;
        // The log ends its lines as Windows does.
        for (const QByteArray& line : log.readAll().split('\n')) {
            lines << QString::fromUtf8(line).trimmed();
        }
    }
    return lines;
}

// Where each line is in lines, in the order given: -1 for a line not there.
QList<qsizetype> PlacesOf(const QStringList& lines, const QStringList& wanted) {
    QList<qsizetype> places;
    for (const QString& line : wanted) {
        const auto found = std::find_if(lines.begin(), lines.end(),
                                        [&line](const QString& l) { return l.endsWith(line); });
        places << (found == lines.end() ? -1 : found - lines.begin());
    }
    return places;
}

QList<bool> FailureMarks(const QListWidget* list) {
    QList<bool> marks;
    for (int row = 0; row < list->count(); ++row) marks << MarkedAsFailure(list->item(row));
    return marks;
}

}  // namespace

class WizardProgressTest : public QObject {
    Q_OBJECT

private slots:
    void barFollowsTheRomsAndTheArchiver() {
        WizardFixture fixture;
        const std::string folder = fixture.Temp.Path() + "pausing/";
        const std::string archiver = MakeProgressPausingArchiver(folder);
        const QString apk = fixture.MakeFile("in/Foo.apk", "foo apk");
        const QString first = QString::fromStdString(
            MakeRom(fixture.Temp.File("roms/first.zip"), {{"system/app/A.apk", "a"}}));
        const QString second = QString::fromStdString(
            MakeRom(fixture.Temp.File("roms/second.zip"), {{"system/app/B.apk", "b"}}));
        WizardWindow dialog(fixture.Options(archiver));
        RunJob(dialog, fixture, {apk}, {first, second});

        // Nothing done yet: the bar is empty and Cancel is offered, not the way out.
        QVERIFY(JobBar(dialog)->isVisible());
        QVERIFY(CancelButton(dialog)->isVisible());
        QVERIFY(CancelButton(dialog)->isEnabled());
        QVERIFY(!OpenFolderButton(dialog)->isVisible());
        QVERIFY(JobTimeLabel(dialog)->FullText().startsWith(QStringLiteral("已用时间 0:0")));
        // The lines and the progress share the list area, one above the other.
        QVERIFY(
            !StatusList(dialog)->geometry().intersects(JobBar(dialog)->parentWidget()->geometry()));

        // First ROM of two, its archiver at 40%: 20% of the job.
        QTRY_COMPARE_WITH_TIMEOUT(JobBar(dialog)->value(), 200, kWait);
        QCOMPARE(JobRomLabel(dialog)->FullText(),
                 QStringLiteral("正在处理第1个ROM包（共2个）：first.zip"));
        WriteFile(folder + "release1", "");
        // Second ROM at 40%: 70%.
        QTRY_COMPARE_WITH_TIMEOUT(JobBar(dialog)->value(), 700, kWait);
        QCOMPARE(JobRomLabel(dialog)->FullText(),
                 QStringLiteral("正在处理第2个ROM包（共2个）：second.zip"));
        QVERIFY(!FinishButton(dialog)->isEnabled());
        WriteFile(folder + "release2", "");

        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);
        QCOMPARE(JobBar(dialog)->value(), 1000);
        QVERIFY(!CancelButton(dialog)->isVisible());
        QVERIFY(JobRomLabel(dialog)->FullText().startsWith(
            QStringLiteral("处理结束：成功 2 个ROM包，失败 0 个。")));
        // The way out: the whole path of the output folder, and a button that opens it.
        const QString newRom = QString::fromStdString(dialog.WorkFolders().OutputFolder());
        QCOMPARE(OutputFolderLabel(dialog)->FullText(),
                 QStringLiteral("新ROM包的文件夹：") + newRom);
        QVERIFY(OutputFolderLabel(dialog)->isVisible());
        QVERIFY(OpenFolderButton(dialog)->isVisible());
        QTest::mouseClick(OpenFolderButton(dialog), Qt::LeftButton);
        QCOMPARE(fixture.Prompts->OpenedFolders, QStringList{newRom});
        QVERIFY(fixture.Prompts->Warnings.isEmpty());
        // A desktop without a file manager: the click says so and gives the whole path.
        fixture.Prompts->FileManagerPresent = false;
        QTest::mouseClick(OpenFolderButton(dialog), Qt::LeftButton);
        QCOMPARE(fixture.Prompts->Warnings.size(), 1);
        QVERIFY(fixture.Prompts->Warnings.first().startsWith(QStringLiteral("无法打开文件夹|")));
        QVERIFY(fixture.Prompts->Warnings.first().endsWith(QLatin1Char('\n') + newRom));
        QCOMPARE(FilesIn(fixture.NewRomFolder()),
                 (std::vector<std::string>{"first.zip", "second.zip"}));
        QVERIFY(!FailureMarks(StatusList(dialog)).contains(true));
    }

    void romsSideBySideEachHaveARowAndAStopOfTheirOwn() {
        WizardFixture fixture;
        const std::string folder = fixture.Temp.Path() + "pausing/";
        const std::string archiver = MakeProgressPausingArchiver(folder);
        const QString apk = fixture.MakeFile("in/Foo.apk", "foo apk");
        QStringList roms;
        for (const char* name : {"first.zip", "second.zip", "third.zip"}) {
            roms << QString::fromStdString(
                MakeRom(fixture.Temp.File(std::string("roms/") + name), {{"system/app/A.apk", "a"}}));
        }
        // What an earlier job left for the ROM that is stopped.
        const std::string earlier =
            fixture.MakeFile("work/NewRom/second.zip", "an earlier output").toStdString();
        WizardWindow dialog(fixture.Options(archiver));
        RunJob(dialog, fixture, {apk}, roms, 2);

        // Two ROMs in their archivers at once, each with its row, its share and its button.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(folder + "running2")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(RunningRomRow(dialog, 1) && RunningRomRow(dialog, 2), kWait);
        QVERIFY(!RunningRomRow(dialog, 3));
        QTRY_COMPARE_WITH_TIMEOUT(JobRomLabel(dialog)->FullText(),
                                  QStringLiteral("正在同时处理2个ROM包（已处理完0个，共3个）"), kWait);
        for (int rom : {1, 2}) {
            QWidget* row = RunningRomRow(dialog, rom);
            QVERIFY(row->isVisible());
            QTRY_COMPARE_WITH_TIMEOUT(
                row->findChild<QProgressBar*>(QStringLiteral("RomProgressBar"))->value(), 40,
                kWait);
        }
        // The whole batch, in bytes: two ROMs of three at 40 %.
        QVERIFY(JobBar(dialog)->value() > 200 && JobBar(dialog)->value() < 300);
        QVERIFY(JobBar(dialog)->format().contains(QStringLiteral(" / ")));

        // The second ROM stopped alone: its row goes, the third begins beside the first.
        QTest::mouseClick(RunningRomRow(dialog, 2)->findChild<QPushButton*>(
                              QStringLiteral("StopRomButton")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!RunningRomRow(dialog, 2), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(RunningRomRow(dialog, 3), kWait);
        QVERIFY(RunningRomRow(dialog, 1));
        for (const char* release : {"release1", "release2", "release3"}) {
            WriteFile(folder + release, "");
        }
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);
        QVERIFY(JobRomLabel(dialog)->FullText().startsWith(
            QStringLiteral("处理结束：成功 2 个ROM包，失败 1 个。")));
        QCOMPARE(FilesIn(fixture.NewRomFolder()),
                 (std::vector<std::string>{"first.zip", "second.zip", "third.zip"}));
        QCOMPARE(ReadFile(earlier), std::string("an earlier output"));

        // Each ROM's lines under the ones before it, in the list as in the run log.
        const QStringList wanted = {Q(texts::RomSucceeded("first.zip")),
                                    Q(texts::About(JobEventKind::RomStopped, "second.zip")),
                                    Q(texts::RomSucceeded("third.zip")), Q(texts::kJobFinished)};
        for (const QStringList& lines : {Lines(StatusList(dialog)), RunLogLines()}) {
            const QList<qsizetype> places = PlacesOf(lines, wanted);
            QVERIFY2(!places.contains(-1), qPrintable(lines.join('\n')));
            QVERIFY2(std::is_sorted(places.begin(), places.end()), qPrintable(lines.join('\n')));
        }
        const QStringList lines = Lines(StatusList(dialog));
        QVERIFY(MarkedAsFailure(StatusList(dialog)->item(
            int(lines.indexOf(Q(texts::About(JobEventKind::RomStopped, "second.zip")))))));
    }

    void cancelStopsTheJobAndKeepsTheWindow() {
        WizardFixture fixture;
        const std::string folder = fixture.Temp.Path() + "pausing/";
        const std::string archiver = MakeProgressPausingArchiver(folder);
        const QString apk = fixture.MakeFile("in/Foo.apk", "foo apk");
        const QString first = QString::fromStdString(
            MakeRom(fixture.Temp.File("roms/first.zip"), {{"system/app/A.apk", "a"}}));
        const QString second = QString::fromStdString(
            MakeRom(fixture.Temp.File("roms/second.zip"), {{"system/app/B.apk", "b"}}));
        // What an earlier job left in NewRom.
        const std::string earlier =
            fixture.MakeFile("work/NewRom/first.zip", "an earlier output").toStdString();
        WizardWindow dialog(fixture.Options(archiver));
        RunJob(dialog, fixture, {apk}, {first, second});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(folder + "running1")), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(JobBar(dialog)->value(), 200, kWait);
        const auto readPid = [&folder] {
            return QString::fromStdString(ReadFile(folder + "running1")).trimmed().toInt();
        };
        QTRY_VERIFY(readPid() > 0);
        const pid_t archiverPid = static_cast<pid_t>(readPid());

        QTest::mouseClick(CancelButton(dialog), Qt::LeftButton);
        // The archiver goes at once; the window stays, with the job's end in it.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(archiverPid, 0) != 0 && errno == ESRCH, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.WorkerRunning());
        // The stopped job has ended: the user may go back and run it again.
        QVERIFY(PreviousButton(dialog)->isEnabled());
        QVERIFY(!NextButton(dialog)->isEnabled());
        const QStringList lines = Lines(StatusList(dialog));
        const qsizetype stopLine = lines.indexOf(Q(texts::kJobStopped));
        QVERIFY2(stopLine > 0, qPrintable(lines.join('\n')));
        QVERIFY(MarkedAsFailure(StatusList(dialog)->item(int(stopLine))));
        QVERIFY(!lines.contains(Q(texts::RomSucceeded("first.zip"))));
        QVERIFY(!lines.contains(Q(texts::RomFailed("first.zip"))));
        QVERIFY(JobRomLabel(dialog)->FullText().startsWith(
            QStringLiteral("处理已取消：成功 0 个ROM包，失败 2 个（取消时未处理完）。")));
        // Nothing the archiver never finished was kept, and the earlier output is as it was.
        QVERIFY(!QFile::exists(QString::fromStdString(folder + "running2")));
        QCOMPARE(FilesIn(fixture.NewRomFolder()), std::vector<std::string>{"first.zip"});
        QCOMPARE(ReadFile(earlier), std::string("an earlier output"));
        // The bar stays where the job stopped.
        QCOMPARE(JobBar(dialog)->value(), 200);
        QVERIFY(OpenFolderButton(dialog)->isVisible());

        // Finish still closes without a question: nothing runs any more.
        QTest::mouseClick(FinishButton(dialog), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QVERIFY(fixture.Prompts->Questions.isEmpty());
    }

    void failureLinesAreMarkedByWhatHappened() {
        WizardFixture fixture;
        const QString apk = fixture.MakeFile("in/Foo.apk", "foo apk");
        const QString broken = fixture.MakeFile("roms/broken.zip", "no archive here\n");
        const QString good = QString::fromStdString(
            MakeRom(fixture.Temp.File("roms/good.zip"), {{"system/app/A.apk", "a"}}));
        WizardWindow dialog(fixture.Options());
        RunJob(dialog, fixture, {apk}, {broken, good});
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);

        const QStringList lines = Lines(StatusList(dialog));
        const QList<bool> marks = FailureMarks(StatusList(dialog));
        for (int row = 0; row < lines.size(); ++row) {
            const bool failure = lines.at(row) == Q(texts::RomRejected("broken.zip"));
            QVERIFY2(marks.at(row) == failure, qPrintable(lines.at(row)));
        }
        QVERIFY(lines.contains(Q(texts::RomSucceeded("good.zip"))));
        QVERIFY(JobRomLabel(dialog)->FullText().startsWith(
            QStringLiteral("处理结束：成功 1 个ROM包，失败 1 个。")));
        QCOMPARE(JobBar(dialog)->value(), 1000);
        // A summary with a failure reads differently from one without.
        QVERIFY(JobRomLabel(dialog)->palette().color(QPalette::WindowText) !=
                FinishButton(dialog)->palette().color(QPalette::WindowText));
    }
};

TOLVIN_GUI_TEST(WizardProgressTest);
#include "wizard_progress_test.moc"
