// The whole wizard with the real engine and the real 7za: packages and a ROM chosen, an
// application marked, the job run, its lines shown and logged, the rebuilt package checked;
// and closing the window while the job runs.

#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

#include "engine/os/text_encoding.h"
#include "engine/rom/debloat_list.h"
#include "engine/rom/output_check.h"
#include "gui/wizard/wizard_texts.h"
#include "tests/gui/gui_test_registry.h"
#include "tests/gui/wizard_fixture.h"
#include "tests/support/apk_fixture.h"
#include "tests/support/logged_lines.h"
#include "tests/support/zip_fixture.h"

using namespace tolvin;
using namespace tolvin::testing;

namespace {

// Milliseconds, the upper limit for waiting on a scan or a job. The QTRY macros go on as soon as
// their condition holds, so the long limit costs time only when a test fails.
constexpr int kWait = 120000;

// Passes the length along because a string_view need not end in a null character.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool Contains(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// Every record of the run logs in the current folder, without its time stamp.
QStringList RunLogRecords() {
    // The relative folder works because WizardFixture makes its temporary folder the current one,
    // so a test reads just the logs of its own run. A missing folder or a file that can't be
    // opened adds no records, which then shows up as a failed comparison.
    QStringList records;
    QDirIterator logs(QStringLiteral("Logs"), {QStringLiteral("*.log")}, QDir::Files);
    while (logs.hasNext()) {
        QFile file(logs.next());
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            QByteArray record = line;
            // Takes off the carriage return of a Windows line ending, which split('\n') leaves on
            // the record and ExpectedRecord does not produce.
            if (record.endsWith('\r')) record.chop(1);
            records << QString::fromLatin1(record.toHex());  // compared as bytes
        }
    }
    return records;
}

// Binary mode keeps line endings as they are in the file. A file that can't be opened gives an
// empty text, not an error.
std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Opens the menu on empty space of step 2's view and picks item.
void PickFromEmptySpace(FileView* view, ScriptedPrompts& prompts, const QString& item) {
    // The choice has to be queued before the event is sent: sendEvent returns only after the view
    // has handled it, and the scripted menu takes its answer during that time.
    prompts.PopupPicks.push_back(item);
    // Five pixels in from the bottom right corner. This is empty space only while the list is
    // short enough not to reach the bottom of the view, as with the two ROMs it is used on.
    const QPoint at = view->viewport()->rect().bottomRight() - QPoint(5, 5);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &menu);
}

// Turns a line of the window into the form RunLogRecords returns: encoded by ToLocaleText, then
// written as hex. Comparing bytes this way keeps the test from having to decode the log's text
// again.
QString ExpectedRecord(const QString& line) {
    const std::string bytes = ToLocaleText(line.toStdString());
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toHex());
}

}  // namespace

// Each slot is one test with its own fixture and window. The fixture is declared before the
// window, so the window is destroyed first, while its work folder and the current folder are still
// in place. The prompt queues are filled before the clicks that use them, and a queue that has run
// dry answers as a cancelled picker, a No or a dismissed menu.
class WizardJobTest : public QObject {
    Q_OBJECT

private slots:
    void wholeWalkRebuildsTheRom() {
        WizardFixture fixture;
        // A real application, so step 1 and the job name its package.
        const QString apk = QString::fromStdString(
            MakeApk(fixture.Temp.File("in/Foo.apk"),
                    ManifestText("package=\"com.example.foo\" android:versionCode=\"7\" "
                                 "android:versionName=\"2.0\"")));
        const QString library = fixture.MakeFile("in/libbar.so", "bar library");
        // Two applications come with an .odex, one lying directly in system/app and one in a
        // folder of its own, so the removal is tried on both layouts. Gallery.apk and libold.so
        // are there to be left alone.
        const std::map<std::string, std::string> romEntries = {
            {"system/app/Browser.apk", "b"},     {"system/app/Browser.odex", "bo"},
            {"system/app/Gallery.apk", "g"},     {"system/app/Maps/Maps.apk", "m"},
            {"system/app/Maps/Maps.odex", "mo"}, {"system/lib/libold.so", "o"}};
        const std::string rom = MakeRom(fixture.Temp.File("roms/rom.zip"), romEntries);
        const std::vector<std::string> romBefore = ZipEntries(rom);
        // The pickers are answered in the order of the Select clicks: the first click, in step 1,
        // gets the packages, and the second, in step 2, gets the ROM.
        fixture.Prompts->Picks = {{apk, library}, {QString::fromStdString(rom)}};
        // Yes to the removal question leads to the scan of the ROM. The two menu answers below
        // belong to the two clicks on applications that follow it.
        fixture.Prompts->Answers.push_back(true);
        fixture.Prompts->PopupChoices.push_back(true);
        fixture.Prompts->PopupChoices.push_back(true);

        WizardWindow dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        // The application is listed with the package name from its manifest, the library by its
        // file name alone.
        QCOMPARE(Lines(Files(dialog)), (QStringList{"Foo.apk  (com.example.foo)", "libbar.so"}));
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        // Every line of the job in order; the proof's own line is a proven walk's.
        FindControl<QCheckBox>(dialog, "VerifyInstallCheck")->setChecked(false);
        // The applications are listed by a scan that runs on after the click, so the rows may be
        // read and clicked only once it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), kWait);
        // Three rows for six entries: the .odex files and the library are not offered, and
        // Maps.apk is shown without its folder.
        QCOMPARE(Lines(Files(dialog)), (QStringList{"Browser.apk", "Gallery.apk", "Maps.apk"}));
        ClickItem(Files(dialog), 0);
        ClickItem(Files(dialog), 2);  // Maps.apk: a marked application stays in view
        const QStringList marked = {QStringLiteral("system/app/Browser.apk"),
                                    QStringLiteral("system/app/Maps/Maps.apk")};
        // The rows show bare file names, but a mark keeps the full path inside the ROM, which is
        // what the job needs to find the entry.
        QCOMPARE(dialog.Removal().Marked(), marked);
        QCOMPARE(Files(dialog)->count(), 3);

        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.Inputs().RomPaths, std::vector<std::string>{rom});
        QCOMPARE(dialog.Inputs().RemovalEntries,
                 (std::vector<std::string>{"system/app/Browser.apk", "system/app/Maps/Maps.apk"}));
        QVERIFY(dialog.Removal().Wanted());
        // With the job started there is no way back, on or out through these buttons until it
        // ends.
        QVERIFY(!PreviousButton(dialog)->isEnabled());
        QVERIFY(!NextButton(dialog)->isEnabled());
        QVERIFY(!FinishButton(dialog)->isEnabled());
        QVERIFY(!SelectButton(dialog)->isVisible());
        QVERIFY(!Files(dialog)->isVisible());
        // Finish becoming enabled is the sign that the job has ended, whether well or not; other
        // tests here wait for it in the same way. The results in the folder and the list may be
        // read only after it.
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);

        // The window has each new package read back: this test ROM has no update-binary, which
        // the check's line warns about.
        QVERIFY(dialog.Inputs().CheckOutput);
        OutputCheckResult check;
        check.Listed = true;
        // Foo.apk and libbar.so. The counts are part of the line's text, so a wrong one makes the
        // comparison of the whole list fail.
        check.StagedCount = 2;
        check.RemovedCount = 4;  // both applications with their .odex
        // The expected lines are built with the engine's own text functions, so a change of
        // wording does not break this test, while a missing, extra or misplaced line does. The
        // same list is used for the window and for the run log.
        const QStringList jobLines = {
            Q(texts::kStagingReady),
            Q(texts::kOutputFolderReady),
            Q(texts::PackageCopied("Foo.apk")),
            Q(texts::PackageCopied("libbar.so")),
            Q(texts::kPackagesStaged),
            Q(texts::ApplicationRead("Foo.apk", "com.example.foo", "2.0", "7")),
            Q(texts::RemovalsStarting("rom.zip")),
            Q(texts::EntryRemoved("system/app/Browser.apk")),
            Q(texts::EntryRemoved("system/app/Maps/Maps.apk")),
            Q(texts::RomSucceeded("rom.zip")),
            Q(texts::OutputCheck("rom.zip", check)),
            Q(texts::kJobFinished),
            Q(texts::JobSummary(1, 0, 0, dialog.WorkFolders().OutputFolder()))};
        // The last look at the job comes right after the first line.
        const QString outline =
            wizard_texts::JobOutlineLine(2, 1, 2, Q(dialog.WorkFolders().OutputFolder())).Shown;
        // The window writes these two lines itself, ahead of the job's. The outline's numbers are
        // two packages, one ROM and two removals: it counts marked applications, not the four
        // files that go with them.
        const QStringList firstLines = {QStringLiteral("开始处理ROM包……"), outline};
        QCOMPARE(Lines(StatusList(dialog)), firstLines + jobLines);
        // The last line is the current one, so the list has followed the job down to its end.
        QCOMPARE(StatusList(dialog)->currentRow(), StatusList(dialog)->count() - 1);
        // The warning is amber, the lines around it plain.
        const int checkRow =
            static_cast<int>(jobLines.indexOf(Q(texts::OutputCheck("rom.zip", check)))) + 2;
        // The check's line has index 10 in jobLines; the window's two own lines come before it,
        // which makes it row 12. Row 11, the ROM's success, has to stay plain.
        QVERIFY(MarkedAsWarning(StatusList(dialog)->item(checkRow)));
        QVERIFY(!MarkedAsWarning(StatusList(dialog)->item(checkRow - 1)));
        QVERIFY(!MarkedAsFailure(StatusList(dialog)->item(checkRow)));
        // The job has ended: the way back is open for another one.
        QVERIFY(PreviousButton(dialog)->isEnabled());
        // This is the last step, so there is nothing for Next to lead to.
        QVERIFY(!NextButton(dialog)->isEnabled());

        // Every line the window showed is in the run log, in the same order: its own first
        // line as well as the job's.
        QStringList expectedRecords = {ExpectedRecord(QStringLiteral("开始处理ROM包……")),
                                       ExpectedRecord(outline)};
        for (const QString& line : jobLines) expectedRecords << ExpectedRecord(line);
        // The records are compared in order, which needs them to lie in one log file: QDirIterator
        // promises no order between several files.
        QStringList records = RunLogRecords();
        for (QString& record : records) {
            // "[HH:MM:SS] " is 11 bytes, 22 hex digits.
            record = record.mid(22);
        }
        QCOMPARE(records, expectedRecords);

        // The rebuilt package keeps the ROM's file name and is told apart by its folder.
        const std::vector<std::string> rebuilt = ZipEntries(fixture.NewRomFolder() + "rom.zip");
        QVERIFY(Contains(rebuilt, "META-INF/MANIFEST.MF"));
        QVERIFY(Contains(rebuilt, "system/app/Foo.apk"));
        QVERIFY(Contains(rebuilt, "system/lib/libbar.so"));
        QVERIFY(Contains(rebuilt, "system/app/Gallery.apk"));
        QVERIFY(Contains(rebuilt, "system/lib/libold.so"));
        // Only the two .apk files were marked; each takes its .odex with it, since an .odex left
        // behind would belong to no application.
        QVERIFY(!Contains(rebuilt, "system/app/Browser.apk"));
        QVERIFY(!Contains(rebuilt, "system/app/Browser.odex"));
        QVERIFY(!Contains(rebuilt, "system/app/Maps/Maps.apk"));
        QVERIFY(!Contains(rebuilt, "system/app/Maps/Maps.odex"));
        QCOMPARE(ZipEntryContent(fixture.NewRomFolder() + "rom.zip", "system/app/Foo.apk"),
                 ReadFile(apk.toStdString()));
        // With the install check off there is no report beside the package, and nothing unfinished
        // is left in the folder either.
        QCOMPARE(FilesIn(fixture.NewRomFolder()), std::vector<std::string>{"rom.zip"});
        // The chosen ROM itself is never written.
        QCOMPARE(ZipEntries(rom), romBefore);

        // No answer is queued any more, so a question about closing would get a No and keep the
        // window open. That it goes away shows that Finish needs no consent once the job is over.
        QTest::mouseClick(FinishButton(dialog), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    }

    // After a job the user goes back, changes the choices and runs another in the same start:
    // the second job gets the changed choices and its own lines.
    void aSecondJobRunsInTheSameStart() {
        WizardFixture fixture;
        const QString foo = fixture.MakeFile("in/Foo.apk", "foo apk");
        const QString bar = fixture.MakeFile("in/Bar.apk", "bar apk");
        const std::string rom =
            MakeRom(fixture.Temp.File("roms/rom.zip"), {{"system/app/Gallery.apk", "g"}});
        // The third pick is for the return to step 1, after the first job.
        fixture.Prompts->Picks = {{foo}, {QString::fromStdString(rom)}, {bar}};
        // Without a removal no scan is started, so this test can press Next without waiting for
        // one.
        fixture.Prompts->Answers.push_back(false);  // no removal

        WizardWindow dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        FindControl<QCheckBox>(dialog, "VerifyInstallCheck")->setChecked(false);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);
        QVERIFY(Lines(StatusList(dialog)).contains(Q(texts::RomSucceeded("rom.zip"))));
        const std::vector<std::string> first = FilesIn(fixture.NewRomFolder());
        // The one package of the first job is looked up by listing the folder, so the test does
        // not depend on its name.
        QCOMPARE(first.size(), std::size_t{1});
        QVERIFY(Contains(ZipEntries(fixture.NewRomFolder() + first.front()), "system/app/Foo.apk"));

        QVERIFY(PreviousButton(dialog)->isEnabled());
        QTest::mouseClick(PreviousButton(dialog), Qt::LeftButton);
        // Steps are counted from 0, so this is step 2. One click on Previous goes back one step,
        // and the ROM chosen before is still there.
        QCOMPARE(dialog.StepIndex(), 1);
        QCOMPARE(dialog.RomList(), QStringList{QString::fromStdString(rom)});
        QTest::mouseClick(PreviousButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        // The new pick is added behind the old one and does not replace it. These files are plain
        // text and not real applications, so no package name follows the file name.
        QCOMPARE(Lines(Files(dialog)), (QStringList{"Foo.apk", "Bar.apk"}));
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        // Accepts a job that is under way as well as one already over, so the result does not
        // depend on how fast the job runs.
        QVERIFY(dialog.JobRunning() || FinishButton(dialog)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);
        const QStringList lines = Lines(StatusList(dialog));
        // Its own lines only, from its first one.
        QCOMPARE(lines.value(0), QStringLiteral("开始处理ROM包……"));
        // One starting line means that the list was emptied for the second job; otherwise the
        // first job's line would still be there as well.
        QCOMPARE(lines.count(QStringLiteral("开始处理ROM包……")), 1);
        QVERIFY(lines.contains(Q(texts::PackageCopied("Bar.apk"))));
        QVERIFY(lines.contains(Q(texts::RomSucceeded("rom.zip"))));
        // Looks through each package in the folder, whatever name the second job gave its own.
        // Both applications must be in the same one: the first job had only Foo.apk, so its
        // package can't pass for the second's.
        bool barAdded = false;
        for (const std::string& name : FilesIn(fixture.NewRomFolder())) {
            const std::vector<std::string> entries = ZipEntries(fixture.NewRomFolder() + name);
            barAdded = barAdded || (Contains(entries, "system/app/Bar.apk") &&
                                    Contains(entries, "system/app/Foo.apk"));
        }
        QVERIFY(barAdded);
    }

    void markedApplicationsAloneMakeAJob() {
        WizardFixture fixture;
        const std::string rom =
            MakeRom(fixture.Temp.File("roms/rom.zip"),
                    {{"system/app/Browser.apk", "b"}, {"system/app/Gallery.apk", "g"}});
        // One pick is enough: step 1 is passed without a Select click, so the first picker opened
        // is the one for the ROM.
        fixture.Prompts->Picks = {{QString::fromStdString(rom)}};
        fixture.Prompts->Answers.push_back(true);
        fixture.Prompts->PopupChoices.push_back(true);
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);  // no package chosen
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), kWait);
        // Row 0 is Browser.apk. The queued menu answer picks the first item, which marks it for
        // removal.
        ClickItem(Files(dialog), 0);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QVERIFY(dialog.Inputs().PackagePaths.empty());
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);
        QVERIFY(Lines(StatusList(dialog)).contains(Q(texts::RomSucceeded("rom.zip"))));
        // This line says that the job ended because no APK package was chosen. It must not come up
        // here, because a marked application is work enough.
        QVERIFY(!Lines(StatusList(dialog))
                     .contains(QStringLiteral("处理结束，因为没有选择任何APK包。")));
        const std::vector<std::string> rebuilt = ZipEntries(fixture.NewRomFolder() + "rom.zip");
        QVERIFY(!Contains(rebuilt, "system/app/Browser.apk"));
        QVERIFY(Contains(rebuilt, "system/app/Gallery.apk"));
    }

    // With the install check as step 2 offers it (on), the job proves the new package: its
    // verdict is a line of the list and its report lies beside it in NewRom.
    void theInstallCheckIsOnAndItsVerdictIsShown() {
        WizardFixture fixture;
        const QString app = fixture.MakeFile("in/Notes.apk", "notes apk");
        // The ROM needs an update-binary and a script that unpacks system, so that there is an
        // installation to simulate. The string is put together from two parts because a hex escape
        // takes in all hex digits after it: in \x7fELF the E would be read as part of the number.
        const std::string rom = MakeRom(
            fixture.Temp.File("roms/rom.zip"),
            {{"system/app/Gallery.apk", "g"},
             {"META-INF/com/google/android/update-binary", std::string("\x7f") + "ELF updater"},
             {"META-INF/com/google/android/updater-script",
              "package_extract_dir(\"system\", \"/system\");\n"}});
        fixture.Prompts->Picks = {{app}, {QString::fromStdString(rom)}};
        fixture.Prompts->Answers.push_back(false);  // no removal
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        // The box is checked without the test touching it, so this run uses the setting the window
        // starts with.
        QVERIFY(FindControl<QCheckBox>(dialog, "VerifyInstallCheck")->isChecked());
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);
        const QStringList lines = Lines(StatusList(dialog));
        // Only the start of the line is compared, so more text may follow. The counts are one file
        // added (Notes.apk), none removed and one unchanged (Gallery.apk). On failure the whole
        // list is printed.
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [](const QString& line) {
                                 return line.startsWith(QStringLiteral(
                                     "安装校验：rom.zip在模拟的recovery中安装结果符合预期（添加1个，"
                                     "清除0个，未改动1个）"));
                             }),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        // The report's name is the package's full name with an ending added, so it sorts and stays
        // beside the package it belongs to.
        QVERIFY(Contains(FilesIn(fixture.NewRomFolder()), "rom.zip.report.txt"));
    }

    void aRemovalListCleansEveryRomAndIsSavedBack() {
        WizardFixture fixture;
        // Four kinds of line: a comment, a plain entry, an entry that needs consent and one that
        // names no application. The comment counts as a line too, which is why the warning about
        // the last one gives the number 4.
        const QString listPath =
            fixture.MakeFile("lists/debloat.txt",
                             "# two of them\nsystem/app/Browser\nsystem/priv-app/SystemUI\n"
                             "not/an/app\n");
        // The one entry system/app/Browser has to match both layouts: Browser.apk directly in
        // system/app here, and Browser/Browser.apk in the second ROM.
        const std::string first = MakeRom(fixture.Temp.File("roms/a.zip"),
                                          {{"system/app/Browser.apk", "b"},
                                           {"system/app/Gallery.apk", "g"},
                                           {"system/priv-app/SystemUI/SystemUI.apk", "s"}});
        const std::string second =
            MakeRom(fixture.Temp.File("roms/b.zip"),
                    {{"system/app/Browser/Browser.apk", "b"}, {"system/app/Music.apk", "m"}});
        // The first pick hands over both ROMs at once; the second answers the picker that loading
        // the list opens.
        fixture.Prompts->Picks = {{QString::fromStdString(first), QString::fromStdString(second)},
                                  {listPath}};
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);  // two ROMs: no question
        QVERIFY(fixture.Prompts->Questions.isEmpty());

        // Nothing marked and no list: nothing to save, and no file is asked for.
        PickFromEmptySpace(Files(dialog), *fixture.Prompts, QStringLiteral("保存删除列表……"));
        // The warning comes in place of the file dialog: had the window asked for a file first,
        // SaveRequests would hold a request.
        QCOMPARE(fixture.Prompts->Warnings.size(), 1);
        QVERIFY(fixture.Prompts->SaveRequests.empty());

        // The list's protected entry asks once; No keeps the rest of the list.
        PickFromEmptySpace(Files(dialog), *fixture.Prompts, QStringLiteral("载入删除列表……"));
        QCOMPARE(fixture.Prompts->PopupMenus.last(),
                 (QStringList{QStringLiteral("载入删除列表……"), QStringLiteral("保存删除列表……")}));
        QVERIFY(fixture.Prompts->PickRequests.back().OneFile);
        // One warning from the attempt to save and one from loading. The bad line is reported, but
        // the list's other entries are still taken.
        QCOMPARE(fixture.Prompts->Warnings.size(), 2);  // the line that names no application
        QVERIFY(fixture.Prompts->Warnings.last().contains(QStringLiteral("4: not/an/app")));
        // No answer is queued, so the question gets a No. It also starts on No, so that pressing
        // Enter without reading does not remove SystemUI.
        QCOMPARE(fixture.Prompts->Questions.size(), 1);
        QVERIFY(fixture.Prompts->Questions.last().contains(QStringLiteral("SystemUI")));
        QCOMPARE(fixture.Prompts->QuestionDefaults.back(), DefaultAnswer::No);
        // Of the file's three entries one is left: SystemUI fell to the No, and the last line was
        // not an application.
        QCOMPARE(dialog.Inputs().RemovalList, std::vector<std::string>{"system/app/Browser"});
        QCOMPARE(ListLabel(dialog)->FullText(),
                 QStringLiteral("待处理ROM文件列表：（删除列表1项：Browser）"));

        // Saved back as a list that reads as it was loaded.
        const std::string saved = fixture.Temp.File("lists/saved.txt");
        fixture.Prompts->SavePicks.push_back(QString::fromStdString(saved));
        PickFromEmptySpace(Files(dialog), *fixture.Prompts, QStringLiteral("保存删除列表……"));
        // The file is read back with the list's own parser, not compared as text, so comments in
        // the saved file would not matter.
        QCOMPARE(ParseDebloatList(ReadText(saved)).Entries,
                 std::vector<std::string>{"system/app/Browser"});

        // No package: the list alone is the job, on both ROMs.
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);
        QVERIFY(Lines(StatusList(dialog)).contains(Q(texts::RomSucceeded("a.zip"))));
        QVERIFY(Lines(StatusList(dialog)).contains(Q(texts::RomSucceeded("b.zip"))));
        // Each ROM gets its own package under its own name, and each must lose Browser.
        const std::vector<std::string> a = ZipEntries(fixture.NewRomFolder() + "a.zip");
        const std::vector<std::string> b = ZipEntries(fixture.NewRomFolder() + "b.zip");
        QVERIFY(!Contains(a, "system/app/Browser.apk"));
        QVERIFY(Contains(a, "system/app/Gallery.apk"));
        // SystemUI was in the loaded file, but the No took it off the list, so it has to survive
        // the job.
        QVERIFY(Contains(a, "system/priv-app/SystemUI/SystemUI.apk"));
        QVERIFY(!Contains(b, "system/app/Browser/Browser.apk"));
        QVERIFY(Contains(b, "system/app/Music.apk"));
    }

    void anApplicationMarkedForPrivAppGoesThere() {
        WizardFixture fixture;
        const QString foo = fixture.MakeFile("in/Foo.apk", "foo apk");
        const QString bar = fixture.MakeFile("in/Bar.apk", "bar apk");
        const QString library = fixture.MakeFile("in/libbar.so", "bar library");
        const std::string rom =
            MakeRom(fixture.Temp.File("roms/rom.zip"), {{"system/app/Browser.apk", "b"}});
        // Nothing is queued for the removal question, so it is answered with No and no scan gets
        // in the way of the job.
        fixture.Prompts->Picks = {{foo, bar, library}, {QString::fromStdString(rom)}};
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);

        // A library has no such place; an application toggles between app and priv-app.
        RightClickItem(Files(dialog), 2);
        // Removing is the one item a library's menu has. No choice was queued, so the menu is
        // dismissed and the library stays in the list.
        QCOMPARE(fixture.Prompts->PopupMenus.last(), QStringList{QStringLiteral("从列表中移除")});
        // The item is chosen by its text because it changes with the state: a package already
        // meant for priv-app offers the cancelling text instead. A text that is not in the menu
        // counts as dismissing it, and the checks below would then fail.
        fixture.Prompts->PopupPicks.push_back(QStringLiteral("安装到priv-app"));
        RightClickItem(Files(dialog), 0);
        fixture.Prompts->PopupPicks.push_back(QStringLiteral("安装到priv-app"));
        RightClickItem(Files(dialog), 1);
        QCOMPARE(Lines(Files(dialog)),
                 (QStringList{"Foo.apk [priv-app]", "Bar.apk [priv-app]", "libbar.so"}));
        fixture.Prompts->PopupPicks.push_back(QStringLiteral("取消安装到priv-app"));
        RightClickItem(Files(dialog), 1);
        QCOMPARE(dialog.PrivilegedList(), QStringList{foo});
        // Taken out of the list, a package leaves priv-app too.
        fixture.Prompts->PopupPicks.push_back(QStringLiteral("安装到priv-app"));
        // Bar.apk was just unmarked, so it is marked once more; otherwise taking it out of the
        // list would prove nothing about its mark.
        RightClickItem(Files(dialog), 1);
        fixture.Prompts->PopupPicks.push_back(QStringLiteral("从列表中移除"));
        RightClickItem(Files(dialog), 1);
        QCOMPARE(dialog.PrivilegedList(), QStringList{foo});

        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);  // No to the question
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        // The job gets the full path, not the name with the [priv-app] suffix that the list shows.
        QCOMPARE(dialog.Inputs().PrivilegedPackagePaths,
                 std::vector<std::string>{foo.toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);
        const std::vector<std::string> rebuilt = ZipEntries(fixture.NewRomFolder() + "rom.zip");
        // The package must be in priv-app and nowhere else: a second copy in app would be
        // installed twice. The library goes to lib as usual.
        QVERIFY(Contains(rebuilt, "system/priv-app/Foo.apk"));
        QVERIFY(!Contains(rebuilt, "system/app/Foo.apk"));
        QVERIFY(Contains(rebuilt, "system/lib/libbar.so"));

        // The priv-app warning is amber where it happens and again, counted, after the summary.
        const QString warning = Q(texts::About(JobEventKind::PrivAppWarning, "Foo.apk"));
        const QStringList shown = Lines(StatusList(dialog));
        QCOMPARE(shown.count(warning), 2);
        // indexOf gives -1 for a missing line, and the checks below count on from this row. The
        // test that follows stops there with the whole list printed, before a wrong row is used.
        const auto summaryRow =
            shown.indexOf(Q(texts::JobSummary(1, 0, 0, dialog.WorkFolders().OutputFolder())));
        QVERIFY2(summaryRow > 0, qPrintable(shown.join(QLatin1Char('\n'))));
        // The comparison runs to the end of the list, so nothing may follow the repeated warning.
        QCOMPARE(shown.mid(summaryRow + 1),
                 (QStringList{Q(texts::Logged({.Kind = JobEventKind::JobWarnings, .Count = 1})),
                              warning}));
        // The warning where it happened, the line with the count and the repeated warning, in this
        // order.
        for (const auto row : {shown.indexOf(warning), summaryRow + 1, summaryRow + 2}) {
            QVERIFY(MarkedAsWarning(StatusList(dialog)->item(static_cast<int>(row))));
        }
    }

    // A ROM that can't be used costs its own line and does not hang the job: Finish is still
    // enabled at the end, the line says the ROM was rejected, and no package is written for it.
    void romThatIsNotAnArchiveIsRejectedInItsLine() {
        WizardFixture fixture;
        // A real application, so step 1 and the job name its package.
        const QString apk = QString::fromStdString(
            MakeApk(fixture.Temp.File("in/Foo.apk"),
                    ManifestText("package=\"com.example.foo\" android:versionCode=\"7\" "
                                 "android:versionName=\"2.0\"")));
        const QString notRom = fixture.MakeFile("roms/broken.zip", "no archive here\n");
        fixture.Prompts->Picks = {{apk}, {notRom}};
        WizardWindow dialog(fixture.Options());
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
        // Only the archiver's add command is blocked, so the steps before it run as usual. The
        // test does not create the release file, so the job can't end by itself and has to be
        // stopped by the window.
        const std::string archiver = MakeBlockingArchiver(fixture.Temp, "a");
        // A real application, so step 1 and the job name its package.
        const QString apk = QString::fromStdString(
            MakeApk(fixture.Temp.File("in/Foo.apk"),
                    ManifestText("package=\"com.example.foo\" android:versionCode=\"7\" "
                                 "android:versionName=\"2.0\"")));
        const std::string rom =
            MakeRom(fixture.Temp.File("roms/rom.zip"), {{"system/app/Browser.apk", "b"}});
        fixture.Prompts->Picks = {{apk}, {QString::fromStdString(rom)}};
        WizardWindow dialog(fixture.Options(archiver));
        dialog.show();
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        // The archiver is now adding to the working copy of the package, and waits.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fixture.Path("slow-archiver/running")), kWait);
        // The file can exist before the process id is written to it. An empty or unreadable file
        // gives 0, so the test waits for a number above 0 before using it.
        const auto readPid = [&fixture] {
            QFile file(fixture.Path("slow-archiver/running"));
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
        };
        QTRY_VERIFY(readPid() > 0);
        const pid_t archiverPid = static_cast<pid_t>(readPid());
        // The title bar's close button asks first; No leaves the job running.
        QVERIFY(!dialog.close());
        // The scripted answer is No because none is queued, and close() returns false. The removal
        // question of step 2 was asked earlier, hence the look at the last one.
        QCOMPARE(fixture.Prompts->Questions.last(),
                 QStringLiteral("正在处理|ROM包正在处理中，要停止处理并关闭窗口吗？\n"
                                "未处理完的ROM包不会保存。"));
        QCOMPARE(fixture.Prompts->QuestionDefaults.back(), DefaultAnswer::No);
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.JobRunning());
        // Signal 0 sends nothing and just tells whether the process exists. It shows that the
        // question alone did not stop the archiver.
        QVERIFY(::kill(archiverPid, 0) == 0);
        const int linesBeforeClose = StatusList(dialog)->count();

        fixture.Prompts->Answers.push_back(true);
        QElapsedTimer closing;
        closing.start();
        // With Yes queued the same call closes the window. The time is logged but not checked,
        // because it depends on the machine.
        QVERIFY(dialog.close());
        qInfo("closing took %lld ms", static_cast<long long>(closing.elapsed()));

        QVERIFY(!dialog.isVisible());
        // The job ended while the window closed: its archiver was killed, not awaited.
        QVERIFY(!dialog.WorkerRunning());
        // ESRCH means that the process id is gone altogether. A process that was killed but not
        // yet waited for would still be found, so this also shows that it was reaped.
        QVERIFY(::kill(archiverPid, 0) != 0 && errno == ESRCH);
        // No package, finished or half-written, and no staging left behind.
        QVERIFY(FilesIn(fixture.NewRomFolder()).empty());
        // Temp may be missing or empty. Hidden entries count as well, so a leftover with a leading
        // dot is not overlooked.
        QVERIFY(!QDir(QString::fromStdString(fixture.WorkRoot() + "Temp")).exists() ||
                QDir(QString::fromStdString(fixture.WorkRoot() + "Temp"))
                    .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        // Nothing the job sent after the close reached the window, but the run log still
        // says how the job ended.
        QTest::qWait(200);
        // The wait before this runs the event loop, so events still queued for the window would
        // have been delivered by now and would have changed the count.
        QCOMPARE(StatusList(dialog)->count(), linesBeforeClose);
        QStringList records = RunLogRecords();
        // Cuts the time stamp as in the first test, 11 bytes or 22 hex digits.
        for (QString& record : records) record = record.mid(22);  // "[HH:MM:SS] "
        const std::string newRom = dialog.WorkFolders().OutputFolder();
        // Only the last two records are compared, since how many come before them does not matter
        // here. The summary counts the one ROM in its second number, where a job that succeeds has
        // it in the first.
        QCOMPARE(records.mid(records.size() - 2),
                 (QStringList{ExpectedRecord(Q(texts::kJobStopped)),
                              ExpectedRecord(Q(texts::JobSummary(0, 1, 0, newRom)))}));
    }
};

// Registers the class before main runs, under the name wizard_job_test taken from this file's
// name. The .moc file is included below because a class with Q_OBJECT in a .cpp file needs its
// generated code in the same file.
TOLVIN_GUI_TEST(WizardJobTest);
#include "wizard_job_test.moc"
