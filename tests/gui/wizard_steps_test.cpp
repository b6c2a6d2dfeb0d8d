// The wizard's steps without a job: what each step shows, the checks on entering step 3,
// going back, the pickers, the keys that must not close the window, closing, start-up.

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "gui/wizard/file_icons.h"
#include "gui/wizard/wizard_texts.h"
#include "tests/gui/gui_test_registry.h"
#include "tests/gui/wizard_fixture.h"

using namespace tolvin;
using namespace tolvin::testing;

namespace {

const QString kStarting = QStringLiteral("开始处理ROM包……");
const QString kChooseRoms = QStringLiteral("请先选择要处理的ROM包。");
const QString kNothingToDo =
    QStringLiteral("没有要做的事：请在第一步选择要预装的APK包，或在ROM包中标记要删除的程序。");

QListWidget* ScanLines(WizardWindow& dialog) {
    return FindControl<QListWidget>(dialog, "ScanLines");
}

// Step 3 without a job: a package and a ROM are chosen, and the package is gone when Next is
// pressed, so the request's check stops the job before it starts.
void ReachStepThreeWithoutAJob(WizardFixture& fixture, WizardWindow& dialog) {
    const QString apk = fixture.MakeFile("in/Gone.apk", "apk");
    fixture.Prompts->Picks.push_back({apk});
    fixture.Prompts->Picks.push_back({fixture.MakeFile("roms/rom.zip", "not used")});
    QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
    QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
    QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);  // the question is answered No
    QFile::remove(apk);
    QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
}

}  // namespace

class WizardStepsTest : public QObject {
    Q_OBJECT

private slots:
    void stepsShowTheirControls_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("selectText");
        QTest::addColumn<bool>("selectShown");
        QTest::addColumn<bool>("previousEnabled");
        QTest::addColumn<bool>("nextEnabled");
        QTest::addColumn<bool>("finishEnabled");
        QTest::addColumn<QStringList>("statusLines");

        QTest::newRow("step 1") << 0
                                << QStringLiteral(
                                       "第一步：选择需要预装进ROM包的APK程序(可以一次选择多个APK)")
                                << QStringLiteral("待预装APK文件列表：")
                                << QStringLiteral("选择这台电脑上的APK文件(&S)……") << true << false
                                << true << false << QStringList{};
        QTest::newRow("step 2") << 1
                                << QStringLiteral(
                                       "第二步：选择需要预装的ROM包 （可自动批量处理多个ROM）")
                                << QStringLiteral("待处理ROM文件列表：")
                                << QStringLiteral("选择这台电脑上的ROM文件(&S)……") << true << true
                                << true << false << QStringList{};
    }
    void stepsShowTheirControls() {
        QFETCH(int, step);
        QFETCH(QString, caption);
        QFETCH(QString, label);
        QFETCH(QString, selectText);
        QFETCH(bool, selectShown);
        QFETCH(bool, previousEnabled);
        QFETCH(bool, nextEnabled);
        QFETCH(bool, finishEnabled);
        QFETCH(QStringList, statusLines);

        WizardFixture fixture;
        WizardWindow dialog(fixture.Options());
        dialog.show();
        for (int i = 0; i < step; ++i) QTest::mouseClick(NextButton(dialog), Qt::LeftButton);

        QCOMPARE(dialog.StepIndex(), step);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Tolvin V1.0"));
        QCOMPARE(StepCaption(dialog)->FullText(), caption);
        QCOMPARE(ListLabel(dialog)->FullText(), label);
        QCOMPARE(SelectButton(dialog)->isVisible(), selectShown);
        if (selectShown) QCOMPARE(SelectButton(dialog)->text(), selectText);
        QCOMPARE(Files(dialog)->isVisible(), step != 2);
        QCOMPARE(StatusList(dialog)->isVisible(), step == 2);
        QCOMPARE(PreviousButton(dialog)->isEnabled(), previousEnabled);
        QCOMPARE(NextButton(dialog)->isEnabled(), nextEnabled);
        QCOMPARE(FinishButton(dialog)->isEnabled(), finishEnabled);
        QCOMPARE(Lines(StatusList(dialog)), statusLines);
        QVERIFY(!dialog.WorkerRunning());
    }

    // The window's own lines are lines the user saw: they reach the run log like the job's.
    void ownLinesReachTheRunLog() {
        WizardFixture fixture;
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QFile log(QDir(QStringLiteral("Logs"))
                      .filePath(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                                QStringLiteral(".log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY(text.indexOf(kChooseRoms) >= 0);
    }

    // A run log that cannot be written is said once in the window, never silently lost.
    void anUnwritableRunLogIsSaidOnce() {
        WizardFixture fixture;
        QDir(QStringLiteral("Logs")).removeRecursively();
        QFile blocker(QStringLiteral("Logs"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        // Said where the user is, after the first line that could not be recorded, and once.
        const QStringList lines = Lines(ScanLines(dialog));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), kChooseRoms);
        QVERIFY(lines.at(1).startsWith(QStringLiteral("无法写入运行日志Logs/")));
        QCOMPARE(lines.at(2), kChooseRoms);
    }

    void windowResizesWithItsLists() {
        WizardFixture fixture;
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
        // The layouts say how small it may get; larger, the file list takes the room.
        const QSize smallest = dialog.minimumSizeHint();
        QVERIFY(smallest.isValid() && smallest.width() > 0 && smallest.height() > 0);
        QVERIFY(dialog.width() >= smallest.width() && dialog.height() >= smallest.height());
        const QSize before = Files(dialog)->size();
        dialog.resize(dialog.size() + QSize(200, 150));
        QTRY_COMPARE(Files(dialog)->size(), before + QSize(200, 150));
        QVERIFY(!dialog.windowIcon().isNull());
        QCOMPARE(PreviousButton(dialog)->text(), QStringLiteral("上一步(&P)"));
        QCOMPARE(NextButton(dialog)->text(), QStringLiteral("下一步(&N)"));
        QCOMPARE(FinishButton(dialog)->text(), QStringLiteral("完成(&C)"));
        // Step 1 gives the bottom of its page to the libraries box.
        QVERIFY(Files(dialog)->geometry().bottom() < LibrariesBox(dialog)->geometry().top());

        // Tab order: step 1's Select and libraries box, Previous, Next, Finish, step 1's file
        // view, step 2's Select, file view, scan lines, size field, ROMs-at-once box (with its
        // own edit field) and install proof box, then step 3's lines, its Cancel and its way
        // out. Hidden pages drop out of the chain by themselves.
        QList<QWidget*> order;
        QWidget* widget = SelectButton(dialog);
        do {
            if (widget->focusPolicy() & Qt::TabFocus) order << widget;
            widget = widget->nextInFocusChain();
        } while (widget != SelectButton(dialog));
        const auto romsPage = [&dialog](const char* name) {
            QWidget* page = dialog.findChild<QWidget*>(QStringLiteral("RomsPage"));
            return page->findChild<QWidget*>(QLatin1String(name));
        };
        const QList<QWidget*> expected = {
            SelectButton(dialog),           LibrariesBox(dialog),
            PreviousButton(dialog),         NextButton(dialog),
            FinishButton(dialog),           Files(dialog),
            romsPage("SelectButton"),       romsPage("FileView"),
            romsPage("ScanLines"),          romsPage("SystemSizeEdit"),
            romsPage("ParallelRomsSpin"),   romsPage("ParallelRomsSpin")->findChild<QLineEdit*>(),
            romsPage("VerifyInstallCheck"), StatusList(dialog),
            CancelButton(dialog),           OpenFolderButton(dialog)};
        QCOMPARE(order, expected);
    }

    // Step 2 leads to the job only with a ROM and something to add or remove; what is
    // missing is said under its list, where it can still be chosen.
    void stepTwoWaitsForSomethingToDo() {
        WizardFixture fixture;
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.StepIndex(), 1);
        QCOMPARE(Lines(ScanLines(dialog)), QStringList{kChooseRoms});

        // A ROM, but nothing to add or remove.
        fixture.Prompts->Picks.push_back({fixture.MakeFile("roms/a.zip", "not used")});
        fixture.Prompts->Picks.push_back({fixture.MakeFile("roms/b.zip", "not used")});
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.RomList().size(), 2);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.StepIndex(), 1);
        QCOMPARE(Lines(ScanLines(dialog)), (QStringList{kChooseRoms, kNothingToDo}));
        QVERIFY(ScanLines(dialog)->isVisible());
        QVERIFY(!dialog.WorkerRunning());
        QVERIFY(NextButton(dialog)->isEnabled());

        // With a package it goes on, and the ROMs are still there.
        const QString apk = fixture.MakeFile("in/Foo.apk", "apk");
        fixture.Prompts->Picks.push_back({apk});
        QTest::mouseClick(PreviousButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.RomList().size(), 2);
        QCOMPARE(dialog.Inputs().PackagePaths, std::vector<std::string>{apk.toStdString()});
    }

    // The request is checked as the command line checks it before anything runs: a chosen
    // file that has gone since is said as a failed line, and no job starts.
    void aFileGoneSinceItWasChosenStopsTheJobBeforeItRuns() {
        WizardFixture fixture;
        const QString apk = fixture.MakeFile("in/Foo.apk", "apk");
        const QString rom = fixture.MakeFile("roms/rom.zip", "not used");
        fixture.Prompts->Picks = {{apk}, {rom}};
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);  // the question is answered No
        QVERIFY(QFile::remove(apk));
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);

        const QStringList lines = Lines(StatusList(dialog));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), kStarting);
        QCOMPARE(lines.at(1), QStringLiteral("文件不存在：") + apk);
        QVERIFY(MarkedAsFailure(StatusList(dialog)->item(1)));
        QVERIFY(!dialog.WorkerRunning());
        QVERIFY(!dialog.JobRunning());
        QVERIFY(PreviousButton(dialog)->isEnabled());
        QVERIFY(FinishButton(dialog)->isEnabled());
        QVERIFY(!QDir(QString::fromStdString(fixture.NewRomFolder())).exists() ||
                FilesIn(fixture.NewRomFolder()).empty());
        // Step 3 as it then stands.
        QCOMPARE(dialog.StepIndex(), 2);
        QCOMPARE(StepCaption(dialog)->FullText(), QStringLiteral("第三步：处理APK预装到ROM包"));
        QCOMPARE(ListLabel(dialog)->FullText(), QStringLiteral("运行提示信息："));
        QVERIFY(!SelectButton(dialog)->isVisible());
        QVERIFY(!Files(dialog)->isVisible());
        QVERIFY(StatusList(dialog)->isVisible());
        QVERIFY(!NextButton(dialog)->isEnabled());
    }

    void librariesBoxIsStepOnesAndGoesIntoTheJob() {
        WizardFixture fixture;
        fixture.Prompts->Picks.push_back({fixture.MakeFile("in/Foo.apk", "apk")});
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QVERIFY(LibrariesBox(dialog)->isVisible());
        QCOMPARE(
            LibrariesBox(dialog)->text(),
            QStringLiteral("提取APK中的库文件（按ROM的处理器放入lib64、lib或app/<名称>/lib）"));
        QVERIFY(LibrariesBox(dialog)->isChecked());
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QVERIFY(!LibrariesBox(dialog)->isVisible());
        QVERIFY(dialog.Inputs().ExtractLibraries);

        // Unticked, it goes into the next job as it is.
        QTest::mouseClick(PreviousButton(dialog), Qt::LeftButton);
        LibrariesBox(dialog)->click();
        QVERIFY(!LibrariesBox(dialog)->isChecked());
        fixture.Prompts->Picks.push_back({fixture.MakeFile("in/Bar.apk", "apk")});
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QVERIFY(!dialog.Inputs().ExtractLibraries);
    }

    // Step 2's install proof: on until it is unticked, and the job gets it as it was left.
    void verifyInstallBoxIsStepTwosAndGoesIntoTheJob() {
        WizardFixture fixture;
        const QString apk = fixture.MakeFile("in/Gone.apk", "apk");
        fixture.Prompts->Picks = {{apk}, {fixture.MakeFile("roms/rom.zip", "not used")}};
        WizardWindow dialog(fixture.Options());
        dialog.show();
        auto* verify = FindControl<QCheckBox>(dialog, "VerifyInstallCheck");
        QVERIFY(!verify->isVisible());
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QVERIFY(verify->isVisible());
        QCOMPARE(verify->text(),
                 QStringLiteral("安装校验：在模拟的刷机环境中安装新包并与原包比对"));
        QVERIFY(verify->toolTip().contains(QStringLiteral("报告")));
        QVERIFY(verify->isChecked());
        QVERIFY(dialog.Inputs().VerifyInstall);

        // Unticked, it stays so over a step back and forth.
        QTest::mouseClick(verify, Qt::LeftButton);
        QVERIFY(!verify->isChecked());
        QVERIFY(!dialog.Inputs().VerifyInstall);
        QTest::mouseClick(PreviousButton(dialog), Qt::LeftButton);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QVERIFY(!verify->isChecked());

        // The inputs step 3 makes for its job carry it (the package gone, so none runs).
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);  // the question is answered No
        QVERIFY(QFile::remove(apk));
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.StepIndex(), 2);
        QVERIFY(!dialog.WorkerRunning());
        QVERIFY(!dialog.Inputs().VerifyInstall);

        // Ticked again on the way back, the next job has it.
        QTest::mouseClick(PreviousButton(dialog), Qt::LeftButton);
        QTest::keyClick(verify, Qt::Key_Space);
        QVERIFY(verify->isChecked());
        QVERIFY(dialog.Inputs().VerifyInstall);
    }

    // Step 2's system partition size: digits only, empty for the ROM's own.
    void systemSizeIsStepTwosAndGoesIntoTheJob() {
        WizardFixture fixture;
        WizardWindow dialog(fixture.Options());
        dialog.show();
        auto* size = FindControl<QLineEdit>(dialog, "SystemSizeEdit");
        QVERIFY(!size->isVisible());
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.StepIndex(), 1);
        QVERIFY(size->isVisible());
        QVERIFY(FindControl<QLabel>(dialog, "SystemSizeLabel")->isVisible());
        QVERIFY(size->text().isEmpty());
        QCOMPARE(dialog.Inputs().SystemPartitionBytes, 0u);
        size->setFocus();
        QTest::keyClicks(size, QStringLiteral("64M"));
        QCOMPARE(size->text(), QStringLiteral("64"));        // what is no digit is not taken
        QCOMPARE(dialog.Inputs().SystemPartitionBytes, 0u);  // less than a block
        size->clear();
        QTest::keyClicks(size, QStringLiteral("67108864"));
        QCOMPARE(dialog.Inputs().SystemPartitionBytes, std::uint64_t{67108864});
        size->clear();
        QCOMPARE(dialog.Inputs().SystemPartitionBytes, 0u);
    }

    void previousAndNextKeepTheStepsLists() {
        WizardFixture fixture;
        fixture.Prompts->Picks.push_back(
            {fixture.MakeFile("in/A.apk", "a"), fixture.MakeFile("in/libb.so", "b")});
        fixture.Prompts->Picks.push_back({fixture.MakeFile("in/rom.zip", "not used")});
        WizardWindow dialog(fixture.Options());
        dialog.show();
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.PackageList().size(), 2);
        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);  // the question is answered No
        QCOMPARE(dialog.RomList().size(), 1);
        QCOMPARE(Files(dialog)->count(), 1);

        QTest::mouseClick(PreviousButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.StepIndex(), 0);
        QCOMPARE(dialog.PackageList().size(), 2);
        QCOMPARE(Files(dialog)->count(), 2);
        QVERIFY(!PreviousButton(dialog)->isEnabled());
        // Step 1 may change on the way back, and step 2 is found as it was left.
        QTest::keyClick(LibrariesBox(dialog), Qt::Key_Space);
        QVERIFY(!LibrariesBox(dialog)->isChecked());

        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QCOMPARE(dialog.RomList().size(), 1);
        QCOMPARE(Files(dialog)->count(), 1);
        QCOMPARE(Files(dialog)->item(0)->text(), QStringLiteral("rom.zip"));
        QCOMPARE(SelectButton(dialog)->text(), QStringLiteral("选择这台电脑上的ROM文件(&S)……"));
        QCOMPARE(dialog.Inputs().PackagePaths.size(), std::size_t{2});
        QVERIFY(!dialog.Inputs().ExtractLibraries);
    }

    void pickersUseTheStepsFiltersAndIcons() {
        WizardFixture fixture;
        fixture.Prompts->Picks.push_back(
            {QStringLiteral("/data/A.apk"), QStringLiteral("/data/libx.so"),
             QStringLiteral("/data/LIBY.SO"), QStringLiteral("/data/A.apk"),
             QStringLiteral("/data/notes.txt")});
        fixture.Prompts->Picks.push_back({QStringLiteral("/roms/one.zip"),
                                          QStringLiteral("/roms/two.rom"),
                                          QStringLiteral("/roms/libz.so")});
        WizardWindow dialog(fixture.Options());
        dialog.show();

        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        const FilePickerRequest& apkPicker = fixture.Prompts->PickRequests.at(0);
        QCOMPARE(apkPicker.Filters, (QStringList{QStringLiteral("APK和SO文件 (*.apk *.so)"),
                                                 QStringLiteral("APK文件(APK) (*.apk)"),
                                                 QStringLiteral("库文件(SO) (*.so)")}));
        QCOMPARE(apkPicker.DefaultSuffix, QStringLiteral("apk"));
        // Full paths in the picker's order, a file chosen twice listed once; the view shows
        // file names. A file typed past the filter that is neither APK nor SO is named in a
        // box and not listed, so it is never staged as a library.
        QCOMPARE(dialog.PackageList(),
                 (QStringList{"/data/A.apk", "/data/libx.so", "/data/LIBY.SO"}));
        QCOMPARE(Lines(Files(dialog)), (QStringList{"A.apk", "libx.so", "LIBY.SO"}));
        QCOMPARE(IconIndices(Files(dialog)), (QList<int>{kApkIcon, kLibraryIcon, kLibraryIcon}));
        QCOMPARE(
            fixture.Prompts->Warnings,
            QStringList{QStringLiteral("未添加|以下文件不是APK或SO文件，没有添加：\nnotes.txt")});

        QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        QTest::mouseClick(SelectButton(dialog), Qt::LeftButton);
        const FilePickerRequest& romPicker = fixture.Prompts->PickRequests.at(1);
        QCOMPARE(romPicker.Filters, (QStringList{QStringLiteral("ROM包文件(ZIP) (*.zip)"),
                                                 QStringLiteral("ROM包文件(ROM) (*.rom)"),
                                                 QStringLiteral("所有文件 (*)")}));
        QCOMPARE(romPicker.DefaultSuffix, QStringLiteral("zip"));
        QCOMPARE(dialog.RomList(),
                 (QStringList{"/roms/one.zip", "/roms/two.rom", "/roms/libz.so"}));
        QCOMPARE(IconIndices(Files(dialog)), (QList<int>{kRomIcon, kRomIcon, kLibraryIcon}));
        // Three ROMs at once: no removal question.
        QVERIFY(fixture.Prompts->Questions.isEmpty());
    }

    void escapeAndEnterNeverClose() {
        WizardFixture fixture;
        WizardWindow dialog(fixture.Options());
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        for (int step = 0; step < 2; ++step) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
            Files(dialog)->setFocus();
            QTest::keyClick(Files(dialog), Qt::Key_Return);
            QTest::keyClick(Files(dialog), Qt::Key_Enter);
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.StepIndex(), step);
            QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        }
        // Step 2 with nothing to do stays, with its line, and still stays for Esc.
        ScanLines(dialog)->setFocus();
        QTest::keyClick(ScanLines(dialog), Qt::Key_Escape);
        QTest::keyClick(ScanLines(dialog), Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        QCOMPARE(finished.count(), 0);

        // Enter on a focused button presses that button.
        PreviousButton(dialog)->setFocus();
        QTest::keyClick(PreviousButton(dialog), Qt::Key_Return);
        QCOMPARE(dialog.StepIndex(), 0);
        QVERIFY(dialog.isVisible());
    }

    // The real box: Enter and Space press the button it starts on, and nothing else.
    void questionBoxStartsOnItsDefault_data() {
        QTest::addColumn<bool>("startsOnNo");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("pressed");
        QTest::newRow("Yes, Enter") << false << int(Qt::Key_Return) << int(QMessageBox::Yes);
        QTest::newRow("No, Enter") << true << int(Qt::Key_Return) << int(QMessageBox::No);
        QTest::newRow("Yes, Space") << false << int(Qt::Key_Space) << int(QMessageBox::Yes);
        QTest::newRow("No, Space") << true << int(Qt::Key_Space) << int(QMessageBox::No);
    }
    void questionBoxStartsOnItsDefault() {
        QFETCH(bool, startsOnNo);
        QFETCH(int, key);
        QFETCH(int, pressed);
        const auto box = MakeQuestionBox(nullptr, QStringLiteral("t"), QStringLiteral("q"),
                                         startsOnNo ? DefaultAnswer::No : DefaultAnswer::Yes);
        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        QTimer::singleShot(0, box.get(), [&box, key] {
            QWidget* target = key == Qt::Key_Space ? box->focusWidget() : box.get();
            QVERIFY(target != nullptr);
            QTest::keyClick(target, Qt::Key(key));
        });
        // A key that pressed nothing must fail the row, not hang it.
        QTimer::singleShot(20000, box.get(), [&box] { box->done(-1); });
        QCOMPARE(box->exec(), pressed);
    }

    void closesAtEveryStep_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("byFinish");
        QTest::newRow("step 1, title bar") << 0 << false;
        QTest::newRow("step 2, title bar") << 1 << false;
        QTest::newRow("step 3, title bar") << 2 << false;
        QTest::newRow("step 3, Finish") << 2 << true;
    }
    void closesAtEveryStep() {
        QFETCH(int, step);
        QFETCH(bool, byFinish);
        WizardFixture fixture;
        WizardWindow dialog(fixture.Options());
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        if (step == 2) {
            ReachStepThreeWithoutAJob(fixture, dialog);
            fixture.Prompts->Questions.clear();  // step 2's removal question: no closing one
        } else {
            for (int i = 0; i < step; ++i) QTest::mouseClick(NextButton(dialog), Qt::LeftButton);
        }
        QCOMPARE(dialog.StepIndex(), step);
        if (byFinish) {
            QTest::mouseClick(FinishButton(dialog), Qt::LeftButton);
        } else {
            QVERIFY(dialog.close());
        }
        QVERIFY(!dialog.isVisible());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(fixture.Prompts->Questions.isEmpty());
    }

    void missingArchiverIsToldAndTheWindowOpens() {
        WizardFixture fixture;
        WizardWindow dialog(fixture.Options(fixture.Temp.Path() + "no-such/7za"));
        QVERIFY(!dialog.ArchiverFound());
        // The box leads with what is missing and what to do about it: here the setting that
        // names a program that is not there. The stated sentence follows as the detail.
        QCOMPARE(fixture.Prompts->Errors.size(), 1);
        const QString text = fixture.Prompts->Errors.value(0);
        QVERIFY2(text.startsWith(QStringLiteral("提示|请检查设置 ArchiverPath")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("7za")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("p7zip-full")), qPrintable(text));
        QVERIFY(text.contains(QString::fromStdString(fixture.Temp.Path() + "no-such/7za")));
        QCOMPARE(fixture.Prompts->ErrorDetails,
                 QStringList{QStringLiteral(
                     "文件不完整，这可能是由于病毒破坏引起的，请重新下载最新的程序运行！")});
        dialog.show();
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.StepIndex(), 0);
    }

    void foundArchiverAsksNothing() {
        WizardFixture fixture;
        WizardWindow dialog(fixture.Options());
        QVERIFY(dialog.ArchiverFound());
        QVERIFY(fixture.Prompts->Errors.isEmpty());
        // The work folders come from the options, the logs from the current folder.
        QCOMPARE(dialog.WorkFolders().ProgramFolder, fixture.WorkRoot());
        QVERIFY(QDir(QStringLiteral("Logs")).exists());
    }

    void startupCheckRunsOnce() {
        WizardFixture fixture;
        WizardWindow dialog(fixture.Options());
        int runs = 0;
        dialog.SetStartupCheck([&runs] { ++runs; });
        dialog.show();
        QTRY_COMPARE(runs, 1);
        QTest::qWait(100);
        QCOMPARE(runs, 1);
    }

    void startupCheckMaySetTheCaptionAndClose() {
        WizardFixture fixture;
        WizardWindow dialog(fixture.Options());
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.SetStartupCheck([&dialog] {
            dialog.setWindowTitle(QStringLiteral("Tolvin V2.0"));
            dialog.OnClose();
        });
        dialog.show();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Tolvin V2.0"));
        QVERIFY(!dialog.isVisible());
    }
};

TOLVIN_GUI_TEST(WizardStepsTest);
#include "wizard_steps_test.moc"
