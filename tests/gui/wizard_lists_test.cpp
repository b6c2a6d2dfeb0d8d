// The lists of steps 1 and 2 as people fix them: a file taken out by the Delete key or the
// context menu, a file never listed twice, two packages of one file name refused with a box,
// and files dropped from a file manager taken as the picker takes them.

#include <unistd.h>

#include <QMimeData>
#include <QtTest>

#include "tests/gui/gui_test_registry.h"
#include "tests/gui/wizard_fixture.h"

using namespace tolvin;
using namespace tolvin::testing;

namespace {

QMimeData* UrlsOf(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// Drags paths over the window and drops them; true when the window took the drag.
bool Drop(WizardWindow& dialog, const QStringList& paths) {
    std::unique_ptr<QMimeData> data(UrlsOf(paths));
    const QPoint at = Files(dialog)->geometry().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &drop);
    return drop.isAccepted();
}

void PressDelete(FileView* view, int row) {
    view->setFocus();
    view->setCurrentRow(row);
    QTest::keyClick(view, Qt::Key_Delete);
}

}  // namespace

class WizardListsTest : public QObject {
    Q_OBJECT

private slots:
    void aFileIsNeverListedTwice_data() {
        QTest::addColumn<int>("step");
        QTest::newRow("step 1") << 0;
        QTest::newRow("step 2") << 1;
    }
    void aFileIsNeverListedTwice() {
        QFETCH(int, step);
        WizardFixture fixture;
        // Names step 1 takes; step 2 takes any file.
        const QString a = fixture.MakeFile("in/a.apk", "a");
        const QString b = fixture.MakeFile("in/b.so", "b");
        const QString link = fixture.Path("in/link-to-a.apk");
        QVERIFY(::symlink(a.toLocal8Bit().constData(), link.toLocal8Bit().constData()) == 0);
        // Twice in one picker, again in a second one, and once through a link.
        fixture.Prompts->Picks = {{a, b, a}, {fixture.Path("in/../in/a.apk"), link, b}};
        WizardWindow dialog(fixture.Options());
        dialog.show();
        for (int i = 0; i < step; ++i) QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        const QStringList& list = step == 0 ? dialog.PackageList() : dialog.RomList();
        QCOMPARE(list, (QStringList{a, b}));
        QCOMPARE(Lines(Files(dialog)), (QStringList{"a.apk", "b.so"}));
        QVERIFY(fixture.Prompts->Warnings.isEmpty());
    }

    void twoPackagesOfOneNameAreRefusedWithABox() {
        WizardFixture fixture;
        const QString first = fixture.MakeFile("one/Foo.apk", "first");
        const QString second = fixture.MakeFile("two/Foo.apk", "second");
        const QString other = fixture.MakeFile("two/Bar.apk", "bar");
        fixture.Prompts->Picks = {{first}, {second, other}};
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.PackageList(), (QStringList{first, other}));
        QCOMPARE(fixture.Prompts->Warnings.size(), 1);
        // The box names both files, so the user knows which one to rename.
        QVERIFY(fixture.Prompts->Warnings.first().startsWith(QStringLiteral("文件同名|")));
        QVERIFY(fixture.Prompts->Warnings.first().contains(first));
        QVERIFY(fixture.Prompts->Warnings.first().contains(second));

        // ROM packages of one name are fine: their outputs get names of their own.
        fixture.Prompts->Picks = {
            {fixture.MakeFile("r1/rom.zip", "1"), fixture.MakeFile("r2/rom.zip", "2")}};
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.RomList().size(), 2);
        QCOMPARE(fixture.Prompts->Warnings.size(), 1);
    }

    void deleteKeyAndMenuTakeAFileOut_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("byMenu");
        QTest::newRow("step 1, Delete key") << 0 << false;
        QTest::newRow("step 1, context menu") << 0 << true;
        QTest::newRow("step 2, Delete key") << 1 << false;
        QTest::newRow("step 2, context menu") << 1 << true;
    }
    void deleteKeyAndMenuTakeAFileOut() {
        QFETCH(int, step);
        QFETCH(bool, byMenu);
        WizardFixture fixture;
        const QStringList chosen = {fixture.MakeFile("in/A.apk", "a"),
                                    fixture.MakeFile("in/libb.so", "b"),
                                    fixture.MakeFile("in/C.apk", "c")};
        fixture.Prompts->Picks = {chosen};
        WizardWindow dialog(fixture.Options());
        dialog.show();
        for (int i = 0; i < step; ++i) QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        const QStringList& list = step == 0 ? dialog.PackageList() : dialog.RomList();

        if (byMenu) {
            RightClickItem(Files(dialog), 1);  // dismissed: nothing happens
            QCOMPARE(fixture.Prompts->PopupItems, QStringList{QStringLiteral("从列表中移除")});
            QCOMPARE(list, chosen);
            fixture.Prompts->PopupChoices.push_back(true);
            RightClickItem(Files(dialog), 1);
        } else {
            PressDelete(Files(dialog), 1);
        }
        QCOMPARE(list, (QStringList{chosen.at(0), chosen.at(2)}));
        QCOMPARE(Lines(Files(dialog)), (QStringList{"A.apk", "C.apk"}));
        // The list and the view stay in step: the next one out is the right one.
        PressDelete(Files(dialog), 0);
        QCOMPARE(list, QStringList{chosen.at(2)});
        QCOMPARE(Lines(Files(dialog)), QStringList{"C.apk"});
        // A file taken out can be chosen again.
        fixture.Prompts->Picks = {{chosen.at(0)}};
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QCOMPARE(list, (QStringList{chosen.at(2), chosen.at(0)}));
        // A left click still opens no menu here.
        const auto popups = fixture.Prompts->PopupItems.size();
        ClickItem(Files(dialog), 0);
        QCOMPARE(fixture.Prompts->PopupItems.size(), popups);
    }

    void droppedFilesAreTakenAsThePickerTakesThem() {
        WizardFixture fixture;
        const QString apk = fixture.MakeFile("in/A.apk", "a");
        const QString library = fixture.MakeFile("in/libb.SO", "b");
        const QString rom = fixture.MakeFile("in/rom.zip", "r");
        const QString folder = fixture.Path("in");
        WizardWindow dialog(fixture.Options());
        dialog.show();

        // Step 1 takes what its first filter shows; a ROM or a folder is said, not staged.
        QVERIFY(Drop(dialog, {apk, rom, library, folder}));
        QCOMPARE(dialog.PackageList(), (QStringList{apk, library}));
        QCOMPARE(Lines(Files(dialog)), (QStringList{"A.apk", "libb.SO"}));
        QCOMPARE(fixture.Prompts->Warnings.size(), 1);
        QVERIFY(fixture.Prompts->Warnings.first().contains(QStringLiteral("rom.zip")));
        QVERIFY(fixture.Prompts->Warnings.first().contains(QStringLiteral("\nin")));
        // Dropped again: listed once.
        QVERIFY(Drop(dialog, {apk}));
        QCOMPARE(dialog.PackageList().size(), 2);

        // Step 2: one ROM dropped is one ROM chosen, with the question that follows it.
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QVERIFY(Drop(dialog, {rom}));
        QCOMPARE(dialog.RomList(), QStringList{rom});
        QCOMPARE(fixture.Prompts->Questions,
                 QStringList{QStringLiteral("清理预装|是否进行镜像包内预装APK的清理？")});

        // Step 3 takes nothing.
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QVERIFY(!Drop(dialog, {apk}));
        QTRY_VERIFY_WITH_TIMEOUT(FinishButton(dialog)->isEnabled(), 60000);
    }

    void aRomWhoseScanFoundNothingLeavesTheListOpen() {
        WizardFixture fixture;
        const QString rom = fixture.MakeFile("in/rom.zip", "not an archive");
        fixture.Prompts->Picks = {{rom}};
        fixture.Prompts->Answers.push_back(true);
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.ScanRunning(), 60000);
        // The ROM is shown again and the batch may grow: a drop adds a ROM without a second
        // question, and Delete takes one out.
        const QString other = fixture.MakeFile("in/other.zip", "o");
        QVERIFY(Drop(dialog, {other}));
        QCOMPARE(dialog.RomList(), (QStringList{rom, other}));
        QCOMPARE(fixture.Prompts->Questions.size(), 1);
        PressDelete(Files(dialog), 0);
        QCOMPARE(dialog.RomList(), QStringList{other});
        QVERIFY(!RemovesApplications(dialog.Inputs()));
    }
};

TOLVIN_GUI_TEST(WizardListsTest);
#include "wizard_lists_test.moc"
