// Step 2 with one ROM: the removal question, the scan on its worker with the real 7za, the
// marking through the popup menu, and the cases where nothing is found.

#include <QtTest>

#include "gui/wizard/file_icons.h"
#include "tests/gui/gui_test_registry.h"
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
void GoToStep2(WizardWindow& dialog) {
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
        WizardWindow dialog(fixture.Options());
        GoToStep2(dialog);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);

        QCOMPARE(fixture.Prompts->Questions, QStringList{kQuestion});
        QVERIFY(dialog.Removal().Wanted());
        QCOMPARE(dialog.Inputs().RomPaths, std::vector<std::string>{rom});
        QVERIFY(!SelectButton(dialog)->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), kWait);
        // The ROM whose applications are offered stays named, in full.
        QVERIFY(ScanRomLabel(dialog)->isVisible());
        QCOMPARE(ScanRomLabel(dialog)->FullText(),
                 QStringLiteral("ROM包：") + QString::fromStdString(rom));
        QVERIFY(!ScanBusy(dialog)->isVisible());
        QVERIFY(!Files(dialog)->geometry().intersects(
            ScanRomLabel(dialog)->parentWidget()->geometry()));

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

        // Dismissing the popup changes nothing; choosing "删除" marks the application, which
        // stays in view, struck through.
        ClickItem(Files(dialog), 0);
        QCOMPARE(fixture.Prompts->PopupItems, QStringList{QStringLiteral("删除")});
        QVERIFY(dialog.Removal().Marked().isEmpty());
        QVERIFY(!Files(dialog)->IsMarked(0));
        fixture.Prompts->PopupChoices.push_back(true);
        ClickItem(Files(dialog), 1);
        // The application in a folder of its own is marked where it is.
        QCOMPARE(dialog.Removal().Marked(),
                 QStringList{QStringLiteral("system/app/Gallery/Gallery.apk")});
        QCOMPARE(Lines(Files(dialog)), (QStringList{"Browser.apk", "Gallery.apk"}));
        QVERIFY(Files(dialog)->IsMarked(1));
        QVERIFY(Files(dialog)->item(1)->font().strikeOut());
        QVERIFY(!Files(dialog)->item(0)->font().strikeOut());

        // Empty space opens no menu.
        QTest::mouseClick(Files(dialog)->viewport(), Qt::LeftButton, {},
                          Files(dialog)->viewport()->rect().bottomRight() - QPoint(5, 5));
        QCOMPARE(fixture.Prompts->PopupItems.size(), 2);
        // A marked application offers its mark back; so does the right button's menu.
        RightClickItem(Files(dialog), 1);
        QCOMPARE(fixture.Prompts->PopupItems.last(), QStringLiteral("取消删除"));
        QVERIFY(Files(dialog)->IsMarked(1));  // dismissed: still marked
        fixture.Prompts->PopupChoices.push_back(true);
        RightClickItem(Files(dialog), 1);
        QVERIFY(dialog.Removal().Marked().isEmpty());
        QVERIFY(!Files(dialog)->IsMarked(1));
        QVERIFY(!Files(dialog)->item(1)->font().strikeOut());
        fixture.Prompts->PopupChoices.push_back(true);
        RightClickItem(Files(dialog), 0);
        QCOMPARE(fixture.Prompts->PopupItems.last(), QStringLiteral("删除"));
        QCOMPARE(dialog.Removal().Marked(), QStringList{QStringLiteral("system/app/Browser.apk")});

        // The Delete key marks the current application and, pressed again, unmarks it.
        Files(dialog)->setFocus();
        Files(dialog)->setCurrentRow(1);
        QTest::keyClick(Files(dialog), Qt::Key_Delete);
        QCOMPARE(dialog.Removal().Marked(),
                 (QStringList{"system/app/Browser.apk", "system/app/Gallery/Gallery.apk"}));
        QVERIFY(Files(dialog)->IsMarked(1));
        QTest::keyClick(Files(dialog), Qt::Key_Delete);
        QCOMPARE(dialog.Removal().Marked(), QStringList{QStringLiteral("system/app/Browser.apk")});
        QVERIFY(!Files(dialog)->IsMarked(1));
        QCOMPARE(Files(dialog)->count(), 2);
        const int popupsSoFar = static_cast<int>(fixture.Prompts->PopupItems.size());

        // Going back ends the marking: a click on a package of step 1 opens no menu.
        QTest::mouseClick(PreviousButton(dialog), Qt::LeftButton);
        fixture.Prompts->Picks.push_back({fixture.MakeFile("in/Foo.apk", "foo")});
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        ClickItem(Files(dialog), 0);
        QCOMPARE(fixture.Prompts->PopupItems.size(), popupsSoFar);
        // And step 2 is found as it was left: the ROM, its applications and the mark.
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QVERIFY(!SelectButton(dialog)->isVisible());
        QCOMPARE(dialog.RomList(), QStringList{QString::fromStdString(rom)});
        QCOMPARE(dialog.Removal().Found().size(), 2);
        QCOMPARE(dialog.Removal().Marked(), QStringList{QStringLiteral("system/app/Browser.apk")});
        QVERIFY(RemovesApplications(dialog.Inputs()));
        QCOMPARE(Files(dialog)->count(), 2);
        QVERIFY(Files(dialog)->IsMarked(0));
        QVERIFY(!Files(dialog)->IsMarked(1));
    }

    // A loaded list's applications are shown marked among the ROM's, and putting the list
    // away takes those marks back; the user's own marks stay.
    void aLoadedListShowsItsEntriesMarkedUntilUnloaded() {
        WizardFixture fixture;
        const QString listPath =
            fixture.MakeFile("lists/debloat.txt", "system/app/Browser\nsystem/app/Gallery\n");
        const std::string rom =
            MakeRom(fixture.Temp.File("roms/rom.zip"), {{"system/app/Browser.apk", "b"},
                                                        {"system/app/Gallery/Gallery.apk", "g"},
                                                        {"system/app/Music.apk", "m"}});
        fixture.Prompts->Picks = {{QString::fromStdString(rom)}, {listPath}};
        fixture.Prompts->Answers.push_back(true);
        WizardWindow dialog(fixture.Options());
        GoToStep2(dialog);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), kWait);
        fixture.Prompts->PopupChoices.push_back(true);
        ClickItem(Files(dialog), 2);  // Music, by the user's own hand
        const auto openMenu = [&](const QString& item) {
            fixture.Prompts->PopupPicks.push_back(item);
            const QPoint at = Files(dialog)->viewport()->rect().bottomRight() - QPoint(5, 5);
            QContextMenuEvent menu(QContextMenuEvent::Mouse, at,
                                   Files(dialog)->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(Files(dialog)->viewport(), &menu);
        };
        openMenu(QStringLiteral("载入删除列表……"));
        QVERIFY(Files(dialog)->IsMarked(0));
        QVERIFY(Files(dialog)->IsMarked(1));
        QVERIFY(Files(dialog)->item(0)->toolTip().contains(listPath));
        QVERIFY(Files(dialog)->IsMarked(2));
        QCOMPARE(dialog.Inputs().RemovalList.size(), std::size_t{2});

        openMenu(QStringLiteral("不再使用删除列表(&U)"));
        QVERIFY(!Files(dialog)->IsMarked(0));
        QVERIFY(!Files(dialog)->IsMarked(1));
        QVERIFY(Files(dialog)->IsMarked(2));
        QVERIFY(dialog.Inputs().RemovalList.empty());
        QCOMPARE(dialog.Removal().Marked(), QStringList{QStringLiteral("system/app/Music.apk")});
        QCOMPARE(ListLabel(dialog)->FullText(),
                 QStringLiteral("镜像包内预装的APK文件列表：（点击可删除）"));
    }

    void questionOnlyForExactlyOneRom() {
        WizardFixture fixture;
        const QString first = fixture.MakeFile("roms/a.zip", "a");
        const QString second = fixture.MakeFile("roms/b.zip", "b");
        fixture.Prompts->Picks = {{first, second}};
        WizardWindow twoAtOnce(fixture.Options());
        GoToStep2(twoAtOnce);
        QTest::mouseClick(SelectButton(twoAtOnce), Qt::LeftButton);
        QVERIFY(fixture.Prompts->Questions.isEmpty());
        QCOMPARE(twoAtOnce.RomList().size(), 2);

        // One, then another: asked after the first only. After a No, a cancelled picker
        // asks again, since one ROM is still chosen.
        fixture.Prompts->Picks = {{first}, {}, {second}};
        WizardWindow oneByOne(fixture.Options());
        GoToStep2(oneByOne);
        QTest::mouseClick(SelectButton(oneByOne), Qt::LeftButton);
        QCOMPARE(fixture.Prompts->Questions.size(), 1);
        QVERIFY(oneByOne.Inputs().RemovalEntries.empty());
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
        WizardWindow dialog(fixture.Options());
        GoToStep2(dialog);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), kWait);

        QCOMPARE(Lines(Files(dialog)), QStringList{rom});
        QCOMPARE(IconIndices(Files(dialog)), QList<int>{kRomIcon});
        // What the scan had to say about a file it could not read is shown under the list.
        auto* scanLines = FindControl<QListWidget>(dialog, "ScanLines");
        if (!isArchive) {
            QVERIFY(scanLines->isVisible());
            QVERIFY(scanLines->count() > 0);
        }
        QVERIFY(!RemovesApplications(dialog.Inputs()));
        // More ROMs may still be chosen: the batch goes on without a removal.
        QVERIFY(SelectButton(dialog)->isVisible());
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
        WizardWindow dialog(fixture.Options(archiver));
        GoToStep2(dialog);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fixture.Path("slow-archiver/running")), kWait);

        QVERIFY(dialog.ScanRunning());
        // While the ROM is read, it is named and something moves.
        QVERIFY(ScanBusy(dialog)->isVisible());
        QCOMPARE(ScanBusy(dialog)->maximum(), 0);
        QCOMPARE(ScanRomLabel(dialog)->FullText(),
                 QStringLiteral("正在读取ROM包 rom.zip 中的预装APK……"));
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
        WizardWindow dialog(fixture.Options());
        GoToStep2(dialog);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), kWait);

        QCOMPARE(Lines(Files(dialog)), (QStringList{"Browser", "Phone"}));
        QCOMPARE(ListLabel(dialog)->FullText(), kMarkingLabel);
        QCOMPARE(dialog.Removal().Found(),
                 (QStringList{"/system/app/Browser", "/system/priv-app/Phone"}));
        // Marked by the path the job removes it by, inside the image.
        ClickItem(Files(dialog), 0);
        QCOMPARE(dialog.Removal().Marked(), QStringList{QStringLiteral("/system/app/Browser")});
    }

    void anApplicationTheRomNeedsIsMarkedOnlyWhenConfirmed() {
        WizardFixture fixture;
        const std::string rom = MakeRom(
            fixture.Temp.File("roms/rom.zip"),
            {{"system/app/Browser.apk", "b"}, {"system/priv-app/SystemUI/SystemUI.apk", "s"}});
        fixture.Prompts->Picks.push_back({QString::fromStdString(rom)});
        fixture.Prompts->Answers.push_back(true);
        WizardWindow dialog(fixture.Options());
        GoToStep2(dialog);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), kWait);
        QCOMPARE(Lines(Files(dialog)), (QStringList{"Browser.apk", "SystemUI.apk"}));
        const QString systemUi = QStringLiteral("system/priv-app/SystemUI/SystemUI.apk");

        // An ordinary application asks nothing.
        fixture.Prompts->PopupChoices.push_back(true);
        ClickItem(Files(dialog), 0);
        QCOMPARE(fixture.Prompts->Questions.size(), 1);
        QVERIFY(Files(dialog)->IsMarked(0));

        // Each way of marking asks first; No leaves the application unmarked.
        fixture.Prompts->PopupChoices.push_back(true);
        ClickItem(Files(dialog), 1);
        QCOMPARE(fixture.Prompts->Questions.size(), 2);
        QVERIFY(fixture.Prompts->Questions.last().startsWith(QStringLiteral("系统必需的应用|")));
        QVERIFY(fixture.Prompts->Questions.last().contains(QStringLiteral("SystemUI")));
        QVERIFY(fixture.Prompts->Questions.last().contains(QStringLiteral("无法启动")));
        QVERIFY(fixture.Prompts->Questions.last().contains(QStringLiteral("拨打电话")));
        QVERIFY(!dialog.Removal().IsMarked(systemUi));
        QVERIFY(!Files(dialog)->IsMarked(1));
        fixture.Prompts->PopupChoices.push_back(true);
        fixture.Prompts->Answers.push_back(false);
        RightClickItem(Files(dialog), 1);
        QCOMPARE(fixture.Prompts->Questions.size(), 3);
        QVERIFY(!dialog.Removal().IsMarked(systemUi));

        // Yes marks it; taking the mark back asks nothing.
        Files(dialog)->setFocus();
        Files(dialog)->setCurrentRow(1);
        fixture.Prompts->Answers.push_back(true);
        QTest::keyClick(Files(dialog), Qt::Key_Delete);
        QCOMPARE(fixture.Prompts->Questions.size(), 4);
        QVERIFY(dialog.Removal().IsMarked(systemUi));
        QVERIFY(Files(dialog)->IsMarked(1));
        QTest::keyClick(Files(dialog), Qt::Key_Delete);
        QCOMPARE(fixture.Prompts->Questions.size(), 4);
        QVERIFY(!dialog.Removal().IsMarked(systemUi));
        // The cleaning question is harmless and starts on Yes; removing a protected
        // application starts on No.
        QCOMPARE(fixture.Prompts->QuestionDefaults,
                 (std::vector<DefaultAnswer>{DefaultAnswer::Yes, DefaultAnswer::No,
                                             DefaultAnswer::No, DefaultAnswer::No}));
    }

    void closingDuringTheScanStopsIt() {
        WizardFixture fixture;
        const std::string archiver = MakeBlockingArchiver(fixture.Temp, "l");
        const std::string rom =
            MakeRom(fixture.Temp.File("roms/rom.zip"), {{"system/app/Browser.apk", "b"}});
        fixture.Prompts->Picks.push_back({QString::fromStdString(rom)});
        fixture.Prompts->Answers.push_back(true);
        WizardWindow dialog(fixture.Options(archiver));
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

TOLVIN_GUI_TEST(WizardScanTest);
#include "wizard_scan_test.moc"
