// Step 2 with one ROM: the removal question, the scan on its worker with the real 7za, the
// marking through the popup menu, and the cases where nothing is found.

#include <QtTest>

#include "gui/wizard/file_icons.h"
#include "tests/gui/wizard_fixture.h"
#include "tests/support/block_fixture.h"
#include "tests/support/zip_fixture.h"

using namespace tolvin;
using namespace tolvin::testing;

namespace {

const QString kQuestion = QStringLiteral("清理预装|是否进行镜像包内预装APK的清理？");
const QString kMarkingLabel = QStringLiteral("镜像包内预装的APK文件列表：（点击可删除）");
constexpr int kWait = 60000;

// Opens the wizard at step 2.
void GoToStep2(CVantrelDlg& dialog) {
    dialog.show();
    QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
    QCOMPARE(dialog.StepIndex(), 1);
}

}  // namespace

class WizardScanTest : public QObject {
    Q_OBJECT

private slots:
    void yesScansTheRomAndOffersItsApplications() {
        WizardFixture fixture;
        const std::string rom =
            MakeRom(fixture.Temp.File("roms/rom.zip"), {{"system/app/Browser.apk", "b"},
                                                        {"system/app/Browser.odex", "bo"},
                                                        {"system/app/Gallery/Gallery.apk", "g"},
                                                        {"system/lib/libc.so", "c"}});
        fixture.Prompts->Picks.push_back({QString::fromStdString(rom)});
        fixture.Prompts->Answers.push_back(true);
        CVantrelDlg dialog(fixture.Options());
        GoToStep2(dialog);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);

        QCOMPARE(fixture.Prompts->Questions, QStringList{kQuestion});
        QVERIFY(dialog.Inputs().RemovalWanted);
        QCOMPARE(dialog.Inputs().RomPaths, std::vector<std::string>{rom});
        QVERIFY(!SelectButton(dialog)->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), kWait);

        QCOMPARE(Lines(Files(dialog)), (QStringList{"Browser.apk", "Gallery.apk"}));
        QCOMPARE(IconIndices(Files(dialog)), (QList<int>{kApkIcon, kApkIcon}));
        QCOMPARE(ListLabel(dialog)->FullText(), kMarkingLabel);
        // What the scan found is kept apart from what the user marks.
        QCOMPARE(dialog.Removal().Found(),
                 (QStringList{"system/app/Browser.apk", "system/app/Gallery/Gallery.apk"}));
        QVERIFY(dialog.Removal().Marked().isEmpty());
        // A report after the scan's end belongs to no list and shows nothing.
        dialog.OnScanItem(QStringLiteral("system/app/Late.apk"));
        QCOMPARE(dialog.Removal().Found().size(), 2);
        QVERIFY(!SelectButton(dialog)->isVisible());
        QVERIFY(PreviousButton(dialog)->isEnabled());
        QVERIFY(NextButton(dialog)->isEnabled());

        // Dismissing the popup changes nothing; choosing "删除" marks the application.
        ClickItem(Files(dialog), 0);
        QCOMPARE(fixture.Prompts->PopupItems, QStringList{QStringLiteral("删除")});
        QCOMPARE(Files(dialog)->count(), 2);
        QVERIFY(dialog.Removal().Marked().isEmpty());
        fixture.Prompts->PopupChoices.push_back(true);
        ClickItem(Files(dialog), 1);
        // The application in a folder of its own is marked where it is.
        QCOMPARE(dialog.Removal().Marked(),
                 QStringList{QStringLiteral("system/app/Gallery/Gallery.apk")});
        QCOMPARE(Lines(Files(dialog)), QStringList{"Browser.apk"});

        // Neither the right button nor empty space opens the menu.
        ClickItem(Files(dialog), 0, Qt::RightButton);
        QTest::mouseClick(Files(dialog)->viewport(), Qt::LeftButton, {},
                          Files(dialog)->viewport()->rect().bottomRight() - QPoint(5, 5));
        QCOMPARE(fixture.Prompts->PopupItems.size(), 2);

        // Going back ends the marking: a click on a package of step 1 opens no menu.
        QTest::mouseClick(PreviousButton(dialog), Qt::LeftButton);
        fixture.Prompts->Picks.push_back({fixture.MakeFile("in/Foo.apk", "foo")});
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        ClickItem(Files(dialog), 0);
        QCOMPARE(fixture.Prompts->PopupItems.size(), 2);
        // And step 2 starts afresh.
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QVERIFY(SelectButton(dialog)->isVisible());
        QVERIFY(dialog.RomList().isEmpty());
        QVERIFY(dialog.Removal().Found().isEmpty());
        QVERIFY(dialog.Removal().Marked().isEmpty());
        QVERIFY(!dialog.Inputs().RemovalWanted);
        QCOMPARE(Files(dialog)->count(), 0);
    }

    void questionOnlyForExactlyOneRom() {
        WizardFixture fixture;
        const QString first = fixture.MakeFile("roms/a.zip", "a");
        const QString second = fixture.MakeFile("roms/b.zip", "b");
        fixture.Prompts->Picks = {{first, second}};
        CVantrelDlg twoAtOnce(fixture.Options());
        GoToStep2(twoAtOnce);
        QTest::mouseClick(SelectButton(twoAtOnce), Qt::LeftButton);
        QVERIFY(fixture.Prompts->Questions.isEmpty());
        QCOMPARE(twoAtOnce.RomList().size(), 2);

        // One, then another: asked after the first only. After a No, a cancelled picker
        // asks again, since one ROM is still chosen.
        fixture.Prompts->Picks = {{first}, {}, {second}};
        CVantrelDlg oneByOne(fixture.Options());
        GoToStep2(oneByOne);
        QTest::mouseClick(SelectButton(oneByOne), Qt::LeftButton);
        QCOMPARE(fixture.Prompts->Questions.size(), 1);
        QVERIFY(!oneByOne.Inputs().RemovalWanted);
        QVERIFY(SelectButton(oneByOne)->isVisible());
        QTest::mouseClick(SelectButton(oneByOne), Qt::LeftButton);
        QCOMPARE(fixture.Prompts->Questions.size(), 2);
        QTest::mouseClick(SelectButton(oneByOne), Qt::LeftButton);
        QCOMPARE(fixture.Prompts->Questions.size(), 2);
        QCOMPARE(oneByOne.RomList(), (QStringList{first, second}));
        // Without a Yes no click opens the menu.
        ClickItem(Files(oneByOne), 0);
        QVERIFY(fixture.Prompts->PopupItems.isEmpty());
        QVERIFY(!oneByOne.WorkerRunning());
    }

    void scanThatFindsNothingShowsTheRomAgain_data() {
        QTest::addColumn<bool>("isArchive");
        QTest::newRow("ROM without applications") << true;
        QTest::newRow("file that is not an archive") << false;
    }
    void scanThatFindsNothingShowsTheRomAgain() {
        QFETCH(bool, isArchive);
        WizardFixture fixture;
        const QString rom =
            isArchive ? QString::fromStdString(MakeRom(fixture.Temp.File("roms/empty.zip"),
                                                       {{"system/lib/liba.so", "a"}}))
                      : fixture.MakeFile("roms/plain.zip", "this is not a zip file\n");
        fixture.Prompts->Picks.push_back({rom});
        fixture.Prompts->Answers.push_back(true);
        CVantrelDlg dialog(fixture.Options());
        GoToStep2(dialog);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), kWait);

        QCOMPARE(Lines(Files(dialog)), QStringList{rom});
        QCOMPARE(IconIndices(Files(dialog)), QList<int>{kRomIcon});
        QVERIFY(!dialog.Inputs().RemovalWanted);
        QVERIFY(!SelectButton(dialog)->isVisible());
        QCOMPARE(ListLabel(dialog)->FullText(), QStringLiteral("待处理ROM文件列表："));
        ClickItem(Files(dialog), 0);
        QVERIFY(fixture.Prompts->PopupItems.isEmpty());
        QVERIFY(NextButton(dialog)->isEnabled());
    }

    void stepButtonsWaitForTheScanAndMarksWaitForItsEnd() {
        WizardFixture fixture;
        const std::string archiver = MakeBlockingArchiver(fixture.Temp, "l");
        const std::string rom =
            MakeRom(fixture.Temp.File("roms/rom.zip"), {{"system/app/Browser.apk", "b"}});
        fixture.Prompts->Picks.push_back({QString::fromStdString(rom)});
        fixture.Prompts->Answers.push_back(true);
        fixture.Prompts->PopupChoices.push_back(true);
        CVantrelDlg dialog(fixture.Options(archiver));
        GoToStep2(dialog);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fixture.Path("slow-archiver/running")), kWait);

        QVERIFY(dialog.ScanRunning());
        QVERIFY(!PreviousButton(dialog)->isEnabled());
        QVERIFY(!NextButton(dialog)->isEnabled());
        // An item that is already shown cannot be marked before the scan has ended.
        dialog.OnScanItem(QStringLiteral("system/app/Early.apk"));
        ClickItem(Files(dialog), 0);
        QVERIFY(fixture.Prompts->PopupItems.isEmpty());

        fixture.MakeFile("slow-archiver/release", "");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), kWait);
        QVERIFY(PreviousButton(dialog)->isEnabled());
        QVERIFY(NextButton(dialog)->isEnabled());
        QCOMPARE(Lines(Files(dialog)), (QStringList{"Early.apk", "Browser.apk"}));
        ClickItem(Files(dialog), 1);
        QCOMPARE(dialog.Removal().Marked(), QStringList{QStringLiteral("system/app/Browser.apk")});
    }

    void aBlockBasedRomOffersTheApplicationsOfItsImage() {
        WizardFixture fixture;
        const std::string rom =
            MakeTransferListRom(fixture.Temp.File("roms/ota.zip"),
                                {{"system/app/Browser/Browser.apk", "b"},
                                 {"system/priv-app/Phone/Phone.apk", "p"},
                                 {"system/build.prop", "ro.build.version.sdk=29\n"}});
        fixture.Prompts->Picks.push_back({QString::fromStdString(rom)});
        fixture.Prompts->Answers.push_back(true);
        fixture.Prompts->PopupChoices.push_back(true);
        CVantrelDlg dialog(fixture.Options());
        GoToStep2(dialog);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), kWait);

        QCOMPARE(Lines(Files(dialog)), (QStringList{"Browser", "Phone"}));
        QCOMPARE(ListLabel(dialog)->FullText(), kMarkingLabel);
        QCOMPARE(dialog.Removal().Found(),
                 (QStringList{"/system/app/Browser", "/system/priv-app/Phone"}));
        // Marked by the path the job removes it by, inside the image.
        ClickItem(Files(dialog), 1);
        QCOMPARE(dialog.Removal().Marked(), QStringList{QStringLiteral("/system/priv-app/Phone")});
    }

    void closingDuringTheScanStopsIt() {
        WizardFixture fixture;
        const std::string archiver = MakeBlockingArchiver(fixture.Temp, "l");
        const std::string rom =
            MakeRom(fixture.Temp.File("roms/rom.zip"), {{"system/app/Browser.apk", "b"}});
        fixture.Prompts->Picks.push_back({QString::fromStdString(rom)});
        fixture.Prompts->Answers.push_back(true);
        CVantrelDlg dialog(fixture.Options(archiver));
        GoToStep2(dialog);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fixture.Path("slow-archiver/running")), kWait);

        QVERIFY(dialog.close());
        // The blocked archiver was killed, so the scan ended while the window closed.
        QVERIFY(!dialog.WorkerRunning());
        QTest::qWait(200);
        QCOMPARE(Files(dialog)->count(), 0);
    }
};

QTEST_MAIN(WizardScanTest)
#include "wizard_scan_test.moc"
