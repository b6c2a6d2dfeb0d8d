// The window's look in each of its states: every text fully visible in the larger wizard
// font, nothing outside the window, no control over another. With TOLVIN_SCREENSHOT_DIR set
// it also saves a picture of each state there (the pictures in docs/ come from this).

#include <QtTest>

#include "gui/wizard/file_icons.h"
#include "gui/wizard/wizard_font.h"
#include "tests/gui/wizard_fixture.h"
#include "tests/support/zip_fixture.h"

using namespace tolvin;
using namespace tolvin::testing;

namespace {

constexpr int kWait = 120000;

QList<QWidget*> LaidOutControls(CVantrelDlg& dialog) {
    return {StepCaption(dialog), ListLabel(dialog),    SelectButton(dialog), PreviousButton(dialog),
            NextButton(dialog),  FinishButton(dialog), Files(dialog)};
}

void CheckEverythingFits(CVantrelDlg& dialog) {
    const QRect window = dialog.rect();
    const QList<QWidget*> controls = LaidOutControls(dialog);
    for (QWidget* control : controls) {
        QVERIFY2(window.contains(control->geometry()), qPrintable(control->objectName()));
        for (QWidget* other : controls) {
            if (other != control) {
                QVERIFY2(!control->geometry().intersects(other->geometry()),
                         qPrintable(control->objectName() + " overlaps " + other->objectName()));
            }
        }
    }
    for (ElidingLabel* label : {StepCaption(dialog), ListLabel(dialog)}) {
        QVERIFY2(label->ShowsFullText(), qPrintable(label->FullText()));
        QVERIFY2(label->fontMetrics().height() <= label->contentsRect().height(),
                 qPrintable(label->objectName()));
    }
    for (QPushButton* button :
         {SelectButton(dialog), PreviousButton(dialog), NextButton(dialog), FinishButton(dialog)}) {
        const QSize needed = button->sizeHint();
        QVERIFY2(needed.width() <= button->width() && needed.height() <= button->height(),
                 qPrintable(button->text()));
    }
}

void SaveScreenshot(CVantrelDlg& dialog, const QString& name) {
    const QString folder = qEnvironmentVariable("TOLVIN_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QTest::qWait(50);  // let the views finish their delayed layout
    QVERIFY(dialog.grab().save(folder + QLatin1Char('/') + name));
}

}  // namespace

class WizardLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void wizardFontIsAChineseFace() {
        // The build machines install a CJK face (Debian fonts-noto-cjk); without one the
        // Chinese texts would come from whatever fallback glyphs exist.
        QVERIFY(!WizardFontFamily().isEmpty());
        WizardFixture fixture;
        CVantrelDlg dialog(fixture.Options());
        QCOMPARE(NextButton(dialog)->font().pointSizeF(), 14.0);
        QCOMPARE(StepCaption(dialog)->font().families().value(0), WizardFontFamily());
    }

    void everyStateShowsItsTextsWhole() {
        WizardFixture fixture;
        const QStringList packages = {
            fixture.MakeFile("in/Browser.apk", "a"), fixture.MakeFile("in/Calendar.apk", "b"),
            fixture.MakeFile("in/NotePad.apk", "c"), fixture.MakeFile("in/libhelper.so", "d")};
        const std::string rom = MakeRom(fixture.Temp.File("roms/update-v2.1.zip"),
                                        {{"system/app/Email.apk", "e"},
                                         {"system/app/Email.odex", "eo"},
                                         {"system/app/Gallery.apk", "g"},
                                         {"system/app/Music.apk", "m"},
                                         {"system/app/Weather.apk", "w"},
                                         {"system/app/VideoPlayer.apk", "v"}});
        fixture.Prompts->Picks = {packages, {QString::fromStdString(rom)}};
        fixture.Prompts->Answers.push_back(true);
        fixture.Prompts->PopupChoices.push_back(true);
        CVantrelDlg dialog(fixture.Options());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        CheckEverythingFits(dialog);
        SaveScreenshot(dialog, QStringLiteral("step1.png"));

        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        CheckEverythingFits(dialog);
        Files(dialog)->AppendItem(QStringLiteral("update-v2.1.zip"), kRomIcon,
                                  MakeFileIcons({1.0}).value(kRomIcon));
        Files(dialog)->AppendItem(QStringLiteral("phone-ota.rom"), kRomIcon,
                                  MakeFileIcons({1.0}).value(kRomIcon));
        SaveScreenshot(dialog, QStringLiteral("step2.png"));
        Files(dialog)->clear();

        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), kWait);
        QCOMPARE(Files(dialog)->count(), 5);
        ClickItem(Files(dialog), 0);
        Files(dialog)->setCurrentRow(1);
        CheckEverythingFits(dialog);
        SaveScreenshot(dialog, QStringLiteral("step2-marking.png"));

        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);
        CheckEverythingFits(dialog);
        SaveScreenshot(dialog, QStringLiteral("step3.png"));
    }
};

QTEST_MAIN(WizardLayoutTest)
#include "wizard_layout_test.moc"
