// The window's look in each of its states: every text fully visible in the larger wizard
// font, nothing outside the window, no control over another. With TOLVIN_SCREENSHOT_DIR set
// it also saves pictures of steps 1 and 2 there (docs/step1.png, docs/step2.png); the others
// in docs/ come from tools/screenshot_demo.cpp under Xvfb.

#include <QtTest>

#include "gui/wizard/file_icons.h"
#include "gui/wizard/wizard_font.h"
#include "tests/gui/wizard_fixture.h"
#include "tests/support/zip_fixture.h"

using namespace tolvin;
using namespace tolvin::testing;

namespace {

constexpr int kWait = 120000;

// The window's direct controls that are shown: the lists and the strips below them share the
// list area and must never lie on one another.
QList<QWidget*> LaidOutControls(WizardWindow& dialog) {
    QList<QWidget*> shown;
    for (QWidget* control :
         {static_cast<QWidget*>(StepCaption(dialog)), static_cast<QWidget*>(ListLabel(dialog)),
          static_cast<QWidget*>(SelectButton(dialog)),
          static_cast<QWidget*>(PreviousButton(dialog)), static_cast<QWidget*>(NextButton(dialog)),
          static_cast<QWidget*>(FinishButton(dialog)), static_cast<QWidget*>(Files(dialog)),
          static_cast<QWidget*>(StatusList(dialog)), static_cast<QWidget*>(LibrariesBox(dialog)),
          FindControl<QWidget>(dialog, "ScanStrip"), FindControl<QWidget>(dialog, "JobPanel")}) {
        if (control->isVisible()) shown << control;
    }
    return shown;
}

void CheckEverythingFits(WizardWindow& dialog) {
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
    for (ElidingLabel* label : {StepCaption(dialog), ListLabel(dialog), JobRomLabel(dialog),
                                JobTimeLabel(dialog), OutputFolderLabel(dialog)}) {
        if (!label->isVisible()) continue;
        QVERIFY2(label->ShowsFullText(), qPrintable(label->FullText()));
        QVERIFY2(label->fontMetrics().height() <= label->contentsRect().height(),
                 qPrintable(label->objectName()));
    }
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             SelectButton(dialog), PreviousButton(dialog), NextButton(dialog), FinishButton(dialog),
             CancelButton(dialog), OpenFolderButton(dialog), LibrariesBox(dialog)}) {
        if (!button->isVisible()) continue;
        const QSize needed = button->sizeHint();
        QVERIFY2(needed.width() <= button->width() && needed.height() <= button->height(),
                 qPrintable(button->text() + QStringLiteral(" needs %1x%2, has %3x%4")
                                                 .arg(needed.width())
                                                 .arg(needed.height())
                                                 .arg(button->width())
                                                 .arg(button->height())));
    }
}

void SaveScreenshot(WizardWindow& dialog, const QString& name) {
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
        WizardWindow dialog(fixture.Options());
        QCOMPARE(NextButton(dialog)->font().pointSizeF(), 14.0);
        QCOMPARE(StepCaption(dialog)->font().families().value(0), WizardFontFamily());
        // Step 3's lines are read while the job runs: the same size as the rest.
        QCOMPARE(StatusList(dialog)->font().pointSizeF(), 14.0);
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
        WizardWindow dialog(fixture.Options());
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

        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);
        CheckEverythingFits(dialog);
    }
};

QTEST_MAIN(WizardLayoutTest)
#include "wizard_layout_test.moc"
