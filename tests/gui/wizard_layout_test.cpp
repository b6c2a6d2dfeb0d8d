// The window's look in each of its states: every text fully visible in the larger wizard
// font, nothing outside the window, no control over another. With TOLVIN_SCREENSHOT_DIR set
// it also saves pictures of steps 1 and 2 there (docs/step1.png, docs/step2.png); the others
// in docs/ come from tools/screenshot_demo.cpp under Xvfb.

#include <QLabel>
#include <QScreen>
#include <QtTest>

#include "gui/wizard/file_icons.h"
#include "gui/wizard/wizard_font.h"
#include "tests/gui/gui_test_registry.h"
#include "tests/gui/wizard_fixture.h"
#include "tests/support/zip_fixture.h"

using namespace tolvin;
using namespace tolvin::testing;

namespace {

constexpr int kWait = 120000;

// The window's controls that are shown: the lists and the strips below them share the page
// and must never lie on one another.
QList<QWidget*> LaidOutControls(WizardWindow& dialog) {
    QList<QWidget*> shown;
    for (QWidget* control :
         {static_cast<QWidget*>(StepCaption(dialog)), static_cast<QWidget*>(ListLabel(dialog)),
          static_cast<QWidget*>(SelectButton(dialog)),
          static_cast<QWidget*>(PreviousButton(dialog)), static_cast<QWidget*>(NextButton(dialog)),
          static_cast<QWidget*>(FinishButton(dialog)), static_cast<QWidget*>(Files(dialog)),
          static_cast<QWidget*>(StatusList(dialog)), static_cast<QWidget*>(LibrariesBox(dialog)),
          FindControl<QWidget>(dialog, "ScanStrip"), FindControl<QWidget>(dialog, "ScanLines"),
          FindControl<QWidget>(dialog, "JobOutlineLabel"),
          FindControl<QWidget>(dialog, "SystemSizeLabel"),
          FindControl<QWidget>(dialog, "SystemSizeEdit"),
          FindControl<QWidget>(dialog, "VerifyInstallCheck"),
          FindControl<QWidget>(dialog, "JobPanel")}) {
        if (control->isVisible()) shown << control;
    }
    return shown;
}

// Where a control lies, in the window's coordinates.
QRect InWindow(const QWidget* control, const QWidget& window) {
    return QRect(control->mapTo(&window, QPoint(0, 0)), control->size());
}

void CheckEverythingFits(WizardWindow& dialog) {
    QCoreApplication::processEvents();  // let the layouts settle
    const QRect window = dialog.rect();
    // The window fits the screen it is on, so nothing is pushed off it.
    const QRect screen = dialog.screen()->availableGeometry();
    QVERIFY2(dialog.width() <= screen.width() && dialog.height() <= screen.height(),
             qPrintable(QStringLiteral("window %1x%2 on a screen of %3x%4")
                            .arg(dialog.width())
                            .arg(dialog.height())
                            .arg(screen.width())
                            .arg(screen.height())));
    const QList<QWidget*> controls = LaidOutControls(dialog);
    for (QWidget* control : controls) {
        QVERIFY2(window.contains(InWindow(control, dialog)), qPrintable(control->objectName()));
        for (QWidget* other : controls) {
            if (other != control) {
                QVERIFY2(!InWindow(control, dialog).intersects(InWindow(other, dialog)),
                         qPrintable(control->objectName() + " overlaps " + other->objectName()));
            }
        }
    }
    // No text of the window is cut or elided: a wrapping label has the height its lines
    // need, any other the width of its text.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        if (auto* eliding = qobject_cast<ElidingLabel*>(label)) {
            QVERIFY2(eliding->ShowsFullText() || !eliding->toolTip().isEmpty(),
                     qPrintable(eliding->FullText()));
            const bool pathElided = eliding->objectName() == QLatin1String("OutputFolderLabel") ||
                                    eliding->objectName() == QLatin1String("ScanRomLabel");
            if (!pathElided) {
                QVERIFY2(eliding->ShowsFullText(), qPrintable(eliding->FullText()));
            }
        }
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                     qPrintable(label->objectName() + ": " + label->text() +
                                QStringLiteral(" needs %1 at width %2, has %3")
                                    .arg(label->heightForWidth(label->width()))
                                    .arg(label->width())
                                    .arg(label->height())));
        } else {
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= room.width(),
                     qPrintable(label->objectName() + ": " + label->text()));
        }
        QVERIFY2(label->fontMetrics().height() <= room.height(), qPrintable(label->objectName()));
    }
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             SelectButton(dialog), PreviousButton(dialog), NextButton(dialog), FinishButton(dialog),
             CancelButton(dialog), OpenFolderButton(dialog), LibrariesBox(dialog),
             FindControl<QCheckBox>(dialog, "VerifyInstallCheck")}) {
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

// The same checks at the smallest size the window lets itself be made, and larger.
void CheckEverythingFitsAtAnySize(WizardWindow& dialog) {
    const QSize start = dialog.size();
    CheckEverythingFits(dialog);
    dialog.resize(dialog.minimumSizeHint());
    CheckEverythingFits(dialog);
    dialog.resize(start);
    QCoreApplication::processEvents();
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

        CheckEverythingFitsAtAnySize(dialog);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        CheckEverythingFitsAtAnySize(dialog);
        SaveScreenshot(dialog, QStringLiteral("step1.png"));

        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        CheckEverythingFitsAtAnySize(dialog);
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
        CheckEverythingFitsAtAnySize(dialog);

        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), kWait);
        CheckEverythingFitsAtAnySize(dialog);
        // A long line is read whole: it wraps, and its tooltip holds it.
        QListWidget* lines = StatusList(dialog);
        QVERIFY(lines->wordWrap());
        for (int row = 0; row < lines->count(); ++row) {
            QCOMPARE(lines->item(row)->toolTip(), lines->item(row)->text());
        }
    }

    // The window can be made larger and smaller than it opens, down to what its layouts need.
    void windowResizes() {
        WizardFixture fixture;
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.minimumSize().width() < dialog.maximumSize().width());
        QVERIFY(dialog.minimumSize().height() < dialog.maximumSize().height());
        const QSize opened = dialog.size();
        dialog.resize(opened + QSize(100, 80));
        QTRY_COMPARE(dialog.size(), opened + QSize(100, 80));
        dialog.resize(dialog.minimumSizeHint());
        QTRY_COMPARE(dialog.size(), dialog.minimumSizeHint());
        CheckEverythingFits(dialog);
    }
};

TOLVIN_GUI_TEST(WizardLayoutTest);
#include "wizard_layout_test.moc"
