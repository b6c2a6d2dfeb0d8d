// One language per window: the locale chooses it; under English every text the window shows is
// English while the run log stays Chinese; under Chinese or no locale Qt's own texts (message
// box buttons, the file dialog) are Chinese too.

#include <QDirIterator>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QtTest>

#include "engine/os/text_encoding.h"
#include "gui/wizard/window_language.h"
#include "gui/wizard/window_lines.h"
#include "gui/wizard/wizard_texts.h"
#include "services/event_lines.h"
#include "tests/gui/gui_test_registry.h"
#include "tests/gui/wizard_fixture.h"
#include "tests/support/zip_fixture.h"

using namespace tolvin;
using namespace tolvin::testing;

namespace {

// One Han ideograph anywhere in a text is enough for a match. Full-width punctuation such as "："
// or "（" does not belong to the Han script, so it does not match by itself.
const QRegularExpression kHan(QStringLiteral("\\p{Han}"));

// Every text a person can read in the window: captions, labels, buttons, list items, tool tips.
QStringList VisibleTexts(const QWidget& window) {
    QStringList texts{window.windowTitle()};
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        // Asks whether the widget would show once the window is shown, so the window itself need
        // not be on screen. Widgets under a hidden parent are left out, which keeps the texts of
        // hidden pages from being checked.
        if (!widget->isVisibleTo(&window)) continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) texts << label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            texts << button->text();
        }
        // List items are not widgets, so findChildren() cannot return them; their texts and tool
        // tips have to be read through the list.
        if (const auto* list = qobject_cast<const QListWidget*>(widget)) {
            for (int row = 0; row < list->count(); ++row) {
                texts << list->item(row)->text() << list->item(row)->toolTip();
            }
        }
        texts << widget->toolTip();
    }
    // Widgets and items without a text or tool tip add empty strings. An empty and a null QString
    // compare equal, so this one call drops both.
    texts.removeAll(QString());
    return texts;
}

// The run logs' bytes, and a text as the run log writes it.
QByteArray RunLogBytes() {
    QByteArray bytes;
    // The path is relative, so the current directory decides which logs are read. Subfolders are
    // not entered and the order of the files is not fixed, so callers may ask only whether the
    // bytes contain something.
    QDirIterator logs(QStringLiteral("Logs"), {QStringLiteral("*.log")}, QDir::Files);
    while (logs.hasNext()) {
        QFile file(logs.next());
        if (file.open(QIODevice::ReadOnly)) bytes += file.readAll();
    }
    return bytes;
}
QByteArray AsLogged(const QString& text) {
    // toStdString() gives UTF-8, and the text then goes through ToLocaleText. Comparing bytes this
    // way spares the tests from naming the encoding of the log.
    return QByteArray::fromStdString(ToLocaleText(text.toStdString()));
}

}  // namespace

// The text functions take no language argument: a living WindowTranslation decides what they
// return. Each test therefore holds its own as a local, and tests that expect the Chinese source
// texts first rely on the one from an earlier test having ended with its scope.
class WizardLanguageTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the slot of the same name without "_data" once for each row here, and reports
    // a failure under the row's name.
    void localeChoosesTheLanguage_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("english");
        QTest::newRow("unset") << QString() << false;
        QTest::newRow("C") << "C" << false;
        QTest::newRow("C.UTF-8") << "C.UTF-8" << false;
        QTest::newRow("POSIX") << "POSIX" << false;
        QTest::newRow("zh_CN.UTF-8") << "zh_CN.UTF-8" << false;
        QTest::newRow("zh_CN.GBK") << "zh_CN.GBK" << false;
        QTest::newRow("zh_TW") << "zh_TW" << false;
        QTest::newRow("en") << "en" << true;
        QTest::newRow("en_US.UTF-8") << "en_US.UTF-8" << true;
        // A modifier may follow the territory directly, with no codeset between them, and the
        // locale is still English.
        QTest::newRow("en_GB@euro") << "en_GB@euro" << true;
        // "eo" shares its first letter with "en", so a choice made on that letter alone would fail
        // this row.
        QTest::newRow("eo (not English)") << "eo.UTF-8" << false;
        // A language that is neither English nor Chinese does not fall back to English.
        QTest::newRow("de_DE.UTF-8") << "de_DE.UTF-8" << false;
    }
    void localeChoosesTheLanguage() {
        QFETCH(QString, locale);
        QFETCH(bool, english);
        // Compares a yes or no, so a row with false says only that the result is not English.
        QCOMPARE(LanguageForLocale(locale) == WindowLanguage::English, english);
    }

    void messagesLocaleFollowsThePosixOrder() {
        // A null pointer stands for an unset variable, which is not the same as one set to an
        // empty string.
        const auto set = [](const char* all, const char* messages, const char* lang) {
            // Only the first element names std::pair; it fixes the type of the list, and the other
            // braces are converted to it.
            for (const auto& [name, value] :
                 {std::pair{"LC_ALL", all}, {"LC_MESSAGES", messages}, {"LANG", lang}}) {
                if (value)
                    qputenv(name, value);
                else
                    qunsetenv(name);
            }
        };
        // Read before the first change so that the last call can put the values back. qgetenv()
        // returns a null array for an unset variable, which is how that call tells unset from
        // empty.
        const QByteArray all = qgetenv("LC_ALL"), messages = qgetenv("LC_MESSAGES"),
                         lang = qgetenv("LANG");
        set(nullptr, "en_US.UTF-8", "zh_CN.UTF-8");
        // With LC_ALL unset, LC_MESSAGES wins over LANG.
        QCOMPARE(MessagesLocaleFromEnvironment(), QStringLiteral("en_US.UTF-8"));
        set("C", "en_US.UTF-8", "en_US.UTF-8");
        // LC_ALL wins even though both other variables ask for English; with the table above, "C"
        // then leads to a Chinese window.
        QCOMPARE(MessagesLocaleFromEnvironment(), QStringLiteral("C"));
        set(nullptr, nullptr, "zh_CN.GBK");
        QCOMPARE(MessagesLocaleFromEnvironment(), QStringLiteral("zh_CN.GBK"));
        set(nullptr, nullptr, nullptr);
        // With none of the three set the result is empty, which is the "unset" row of the locale
        // table.
        QCOMPARE(MessagesLocaleFromEnvironment(), QString());
        set(all.isNull() ? nullptr : all.constData(),
            messages.isNull() ? nullptr : messages.constData(),
            lang.isNull() ? nullptr : lang.constData());
    }

    void chineseWindowsGetQtsOwnTextsInChinese() {
        // Made before the message box and the file dialog, so that their texts are looked up while
        // the translation is in place.
        const WindowTranslation translation(WindowLanguage::Chinese);
        QVERIFY(translation.Complete());
        QMessageBox box(QMessageBox::Question, wizard_texts::RemovalQuestionTitle(),
                        wizard_texts::RemovalQuestion(), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("是(&Y)"));
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("否(&N)"));
        QFileDialog dialog;
        // A native dialog is drawn by the platform and has no Qt labels to search; Qt's own dialog
        // is built from child widgets.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // "lookInLabel" is an object name inside Qt's file dialog, not one of this program, so the
        // pointer is checked before use.
        const auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
        QVERIFY(lookIn != nullptr);
        QCOMPARE(lookIn->text(), QStringLiteral("查找范围："));
        // The window's own texts are the source texts.
        QCOMPARE(wizard_texts::NextButton(), QStringLiteral("下一步(&N)"));
    }

    void englishWindowSpeaksEnglishAndTheLogStaysChinese() {
        WizardFixture fixture;
        // Must exist before the window is built, because the window's texts are set from then on.
        const WindowTranslation translation(WindowLanguage::English);
        QVERIFY(translation.Complete());
        const QString apk = fixture.MakeFile("in/Foo.apk", "foo apk");
        // The content is no archive, so the same run yields one refused and one successful ROM,
        // and both log lines can be checked below.
        const QString broken = fixture.MakeFile("roms/broken.zip", "no archive\n");
        const QString rom = QString::fromStdString(
            MakeRom(fixture.Temp.File("roms/rom.zip"), {{"system/app/A.apk", "a"}}));
        // One inner list answers one file prompt: the first gives the APK, the second both ROM
        // files.
        fixture.Prompts->Picks = {{apk}, {broken, rom}};
        WizardWindow dialog(fixture.Options());
        dialog.show();

        QCOMPARE(NextButton(dialog)->text(), QStringLiteral("&Next"));
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        // The filter goes to the prompt and not into a widget, so VisibleTexts() would not see it.
        QCOMPARE(fixture.Prompts->PickRequests.at(0).Filters.first(),
                 QStringLiteral("APK and SO files (*.apk *.so)"));
        for (int step = 0; step < 2; ++step) {
            // The texts are read before the click on Next, so the page is checked with its chosen
            // files already listed.
            for (const QString& text : VisibleTexts(dialog)) {
                QVERIFY2(!text.contains(kHan), qPrintable(text));
            }
            QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
            QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        }
        // The macro keeps the event loop running while it waits, up to 120 seconds, so the job can
        // report its progress. The final texts and the log are read only after this.
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), 120000);
        const QStringList shown = VisibleTexts(dialog);
        for (const QString& text : shown) QVERIFY2(!text.contains(kHan), qPrintable(text));
        QVERIFY(
            Lines(StatusList(dialog))
                .contains(QStringLiteral("The ROM package rom.zip was processed successfully.")));
        QVERIFY(shown.contains(QStringLiteral("Open the NewRom folder")));

        // The run log records the program's own lines, whatever the window speaks.
        const QByteArray log = RunLogBytes();
        QVERIFY(log.contains(AsLogged(QStringLiteral("开始处理ROM包……"))));
        QVERIFY(log.contains(AsLogged(QStringLiteral("ROM包rom.zip处理成功。"))));
        QVERIFY(log.contains(
            AsLogged(QStringLiteral("ROM包broken.zip不是一个被支持的ROM格式或者文件已损坏。"))));
        // The checks above have already found lines in the log, so this one cannot pass merely
        // because the log was empty.
        QVERIFY(!log.contains("processed successfully"));
    }

    // The window's counts: the program's own words as they always were, and English nouns in
    // the number they go with.
    void windowCountsAgreeWithTheirNumbers() {
        // No translation exists yet, so these are the source texts. The counts 1 and 2 differ, so
        // swapped arguments would show.
        QCOMPARE(wizard_texts::JobEndedSummary(1, 2),
                 QStringLiteral("处理结束：成功 1 个ROM包，失败 2 个。"));
        QCOMPARE(wizard_texts::JobStoppedSummary(0, 1),
                 QStringLiteral("处理已取消：成功 0 个ROM包，失败 1 个（取消时未处理完）。"));
        QCOMPARE(wizard_texts::StepsFailedNote(3), QStringLiteral("（另有 3 个步骤失败）"));
        // The label and the file name hold place markers of their own. Filling the pattern one
        // argument at a time could replace the "%2" in "L%2" with a later value; both must come
        // out unchanged.
        QCOMPARE(wizard_texts::ListLoadedLabel(QStringLiteral("L%2"), 1, QStringLiteral("a%1")),
                 QStringLiteral("L%2（删除列表1项：a%1）"));
        // From here to the end of the method the same functions answer in English.
        const WindowTranslation translation(WindowLanguage::English);
        QCOMPARE(wizard_texts::JobEndedSummary(1, 2),
                 QStringLiteral("Done: 1 ROM package rebuilt, 2 failed."));
        QCOMPARE(wizard_texts::JobEndedSummary(2, 0),
                 QStringLiteral("Done: 2 ROM packages rebuilt, 0 failed."));
        QCOMPARE(wizard_texts::JobStoppedSummary(1, 1),
                 QStringLiteral(
                     "Cancelled: 1 ROM package rebuilt, 1 failed (unfinished when cancelled)."));
        // The English note begins with a space because it follows other text; the Chinese one
        // opens with a full-width bracket and has none.
        QCOMPARE(wizard_texts::StepsFailedNote(1), QStringLiteral(" (1 more step failed)"));
        QCOMPARE(wizard_texts::StepsFailedNote(2), QStringLiteral(" (2 more steps failed)"));
        QCOMPARE(wizard_texts::ListLoadedLabel(QStringLiteral("List:"), 1, QStringLiteral("A")),
                 QStringLiteral("List: (removal list, 1 entry: A)"));
        QCOMPARE(wizard_texts::ListLoadedLabel(QStringLiteral("List:"), 3, QStringLiteral("A")),
                 QStringLiteral("List: (removal list, 3 entries: A)"));
        // The job's own lines count in English too.
        QCOMPARE(WindowLineFor({.Kind = JobEventKind::JobWarnings, .Count = 1}).value_or(QString()),
                 QStringLiteral("1 warning to read before using the new ROM packages:"));
    }

    // Without a translation the window's job lines are the very lines the log records.
    void untranslatedWindowLinesAreTheLoggedLines() {
        // Some kinds appear more than once because their optional fields change the case, such as
        // RomSucceeded with and without Output. "Foo %1.apk" checks that a place marker in a file
        // name survives, and one Detail carries a control character that both texts must treat
        // alike.
        const std::vector<JobEvent> events = {
            {JobEventKind::WorkFolderUnusable, "/w/Temp/"},
            {JobEventKind::WorkFolderNotMade, "/w/NewRom/"},
            {JobEventKind::StagingReady},
            {JobEventKind::OutputFolderReady},
            {JobEventKind::PackageCopied, "Foo %1.apk"},
            {JobEventKind::PackageCopyFailed, "Foo.apk"},
            {JobEventKind::PackageNameTaken, "Foo.apk"},
            {JobEventKind::PackagesStaged},
            {JobEventKind::RomStarted, "rom.zip", 0, 1, 2},
            {.Kind = JobEventKind::RomProgress, .Subject = "rom.zip", .Percent = 40},
            {JobEventKind::RomNotRegularFile, "rom.zip"},
            {JobEventKind::RomRejected, "rom.zip"},
            {JobEventKind::RomWithoutManifest, "rom.zip"},
            {.Kind = JobEventKind::RomUnreadable,
             .Subject = "rom.zip",
             .Reason = "Permission denied"},
            {.Kind = JobEventKind::RomDamaged,
             .Subject = "rom.zip",
             .Reason = "Unexpected end of archive"},
            {.Kind = JobEventKind::OutputNameInUse,
             .Subject = "rom.zip",
             .Output = "rom (2).zip",
             .Detail = "rom.zip"},
            {.Kind = JobEventKind::LibraryKeptFromRom,
             .Subject = "system/lib/libc.so",
             .Detail = "Net.apk"},
            {.Kind = JobEventKind::LibraryKeptFromRom, .Subject = "/system/lib/libc.so"},
            {JobEventKind::RomIsItsOwnOutput, "rom.zip"},
            {JobEventKind::RomCopyFailed, "rom.zip"},
            {JobEventKind::RemovalsStarting, "rom.zip"},
            {JobEventKind::EntryRemoved, "system/app/A.apk"},
            {JobEventKind::EntryNotRemoved, "system/app/A.apk", 2},
            {.Kind = JobEventKind::EntryRefused,
             .Subject = "system/app",
             .Refusal = RemovalRefusal::AboveApplications},
            {.Kind = JobEventKind::EntryRefused, .Refusal = RemovalRefusal::EmptyName},
            {.Kind = JobEventKind::EntryRefused,
             .Subject = "system/app/X.apk",
             .Refusal = RemovalRefusal::NotInRom},
            {JobEventKind::RomChanged, "rom.zip"},
            {JobEventKind::ArchiverNotStarted, "/usr/bin/7za"},
            {.Kind = JobEventKind::RomSucceeded, .Subject = "rom.zip"},
            {.Kind = JobEventKind::RomSucceeded, .Subject = "rom.zip", .Output = "rom (2).zip"},
            {JobEventKind::RomFailed, "rom.zip"},
            {JobEventKind::JobFinished},
            {.Kind = JobEventKind::JobFinished, .Succeeded = 1},
            {JobEventKind::JobStopped},
            {.Kind = JobEventKind::JobSummary,
             .Subject = "/w/NewRom/",
             .Succeeded = 1,
             .Failed = 2,
             .StepsFailed = 3},
            {.Kind = JobEventKind::ImageStepFailed,
             .Subject = "/system/app/A/A.apk",
             .Step = block::BlockStep::Add,
             .Problem = block::BlockFailure::BadFileContexts,
             .Detail = "/system/(.|.)*\x01Z"},
            {JobEventKind::JobDone},
            {JobEventKind::ScanItem, "system/app/A.apk"},
            {JobEventKind::ScanDone}};
        for (const JobEvent& event : events) {
            const auto logged = LineFor(event);
            const auto shown = WindowLineFor(event);
            // An event may have no line, but then both functions must agree on that. QCOMPARE
            // leaves the method on a mismatch, so shown can be dereferenced on the next line.
            QCOMPARE(shown.has_value(), logged.has_value());
            if (logged) QCOMPARE(*shown, QString::fromStdString(*logged));
        }
        // Under English every line is translated.
        const WindowTranslation translation(WindowLanguage::English);
        for (const JobEvent& event : events) {
            if (const auto shown = WindowLineFor(event)) {
                // The subjects and details in the table hold no Han characters, so a match can
                // come only from the line's own wording.
                QVERIFY2(!shown->contains(kHan), qPrintable(*shown));
            }
        }
    }

    // A partition image that does not fit the disk or the partition: lines the user can act
    // on, translated; without a translation they are the logged lines.
    void imageBoundLinesAreTranslated() {
        std::vector<JobEvent> events;
        // Two steps with two problems each give four events.
        for (const auto step : {block::BlockStep::Unpack, block::BlockStep::WriteBack}) {
            for (const auto problem :
                 {block::BlockFailure::DiskFull, block::BlockFailure::OutOfBounds}) {
                JobEvent event{JobEventKind::ImageStepFailed, "system"};
                event.Step = step;
                event.Problem = problem;
                events.push_back(event);
            }
        }
        for (const JobEvent& event : events) {
            const auto logged = LineFor(event);
            const auto shown = WindowLineFor(event);
            // Stricter than the table test above: here a missing line is a failure, since both
            // texts must exist for each event.
            QVERIFY(logged && shown);
            QCOMPARE(*shown, QString::fromStdString(*logged));
        }
        const WindowTranslation translation(WindowLanguage::English);
        for (const JobEvent& event : events) {
            const auto shown = WindowLineFor(event);
            QVERIFY(shown);
            QVERIFY2(!shown->contains(kHan), qPrintable(*shown));
            // The subject "system" has to reach the English line as the name of the partition, in
            // each of the four cases.
            QVERIFY2(shown->contains(QStringLiteral("system partition")), qPrintable(*shown));
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc must be included after
// it for its meta-object code to be compiled.
TOLVIN_GUI_TEST(WizardLanguageTest);
#include "wizard_language_test.moc"
