// Drives the wizard window to one of the states the pictures in docs/ show, with real files,
// the real 7za and, for the picker, the real file dialog; it then waits to be photographed.
// Not part of the program: it is built with the tests.
//
//   tolvin-screenshot-demo picker|marking|progress|summary
//
// Run it under Xvfb and photograph the window, for example with the team's screenshot tool:
//   screenshot docs/step3-progress.png 12 build/default/tools/tolvin-screenshot-demo progress

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <deque>

#include "gui/common/wizard_prompts.h"
#include "gui/wizard/file_view.h"
#include "gui/wizard/window_language.h"
#include "gui/wizard/wizard_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixture.h"

namespace {

using namespace tolvin;

// The real file dialog when asked for; scripted answers for the rest.
class DemoPrompts : public WizardPrompts {
public:
    std::deque<QStringList> Picks;
    bool RealPicker = false;
    QStringList PickFiles(QWidget* parent, const FilePickerRequest& request) override {
        if (RealPicker) return real_->PickFiles(parent, request);
        if (Picks.empty()) return {};
        QStringList chosen = Picks.front();
        Picks.pop_front();
        return chosen;
    }
    bool AskYesNo(QWidget*, const QString&, const QString&, DefaultAnswer) override {
        return Answer;
    }
    void ShowError(QWidget*, const QString&, const QString&, const QString&) override {}
    void ShowWarning(QWidget*, const QString&, const QString&) override {}
    QString PickFileToSave(QWidget*, const FilePickerRequest&) override { return {}; }
    int PopupMenu(QWidget*, const QPoint&, const QStringList&) override { return 0; }
    bool OpenFolder(const QString&) override { return true; }
    bool Answer = false;

private:
    std::shared_ptr<WizardPrompts> real_ = MakeDesktopPrompts();
};

QString Make(const testing::TempDir& temp, const std::string& relative, const std::string& bytes) {
    const std::string path = temp.File(relative);
    testing::WriteFile(path, bytes);
    return QString::fromStdString(path);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QString state = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const WindowTranslation translation(LanguageForLocale(MessagesLocaleFromEnvironment()));

    testing::TempDir temp;
    QDir::setCurrent(QString::fromStdString(temp.Path()));
    const QStringList packages = {Make(temp, "in/WeChat.apk", "w"), Make(temp, "in/Maps.apk", "m"),
                                  Make(temp, "in/Reader.apk", "r"),
                                  Make(temp, "in/libhelper.so", "h")};
    const std::map<std::string, std::string> apps = {
        {"system/app/Browser.apk", "b"}, {"system/app/Browser.odex", "bo"},
        {"system/app/Email.apk", "e"},   {"system/app/Gallery/Gallery.apk", "g"},
        {"system/app/Music.apk", "m"},   {"system/app/VideoPlayer.apk", "v"},
        {"system/app/Weather.apk", "w"}, {"system/lib/libc.so", "c"}};
    const QString rom1 =
        QString::fromStdString(testing::MakeRom(temp.File("roms/update-v2.1.zip"), apps));
    const QString rom2 =
        QString::fromStdString(testing::MakeRom(temp.File("roms/phone-ota.zip"), apps));
    const QString rom3 =
        QString::fromStdString(testing::MakeRom(temp.File("roms/tablet-ota.zip"), apps));
    const QString broken = Make(temp, "roms/old-backup.zip", "not a ROM package\n");

    auto prompts = std::make_shared<DemoPrompts>();
    AppSettings settings;
    settings.SendUsageCount = false;
    WizardOptions options;
    options.WorkRoot = temp.Path() + "Tolvin/";
    options.JobPauseMs = 300;
    options.Prompts = prompts;
    const std::string pausing = temp.Path() + "pausing/";
    if (state == QLatin1String("progress")) {
        QDir().mkpath(QString::fromStdString(pausing));
        settings.ArchiverPath = testing::MakeProgressPausingArchiver(pausing);
    }
    options.Settings = settings;

    WizardWindow dialog(options);
    dialog.show();
    // Each step's page has its own Select button and file view; the demo works in step 2's
    // after the picker state, which stays in step 1.
    const QString page = state == QLatin1String("picker") ? QStringLiteral("PackagesPage")
                                                          : QStringLiteral("RomsPage");
    auto* pageWidget = dialog.findChild<QWidget*>(page);
    auto* select = pageWidget->findChild<QPushButton*>(QStringLiteral("SelectButton"));
    auto* files = pageWidget->findChild<FileView*>(QStringLiteral("FileView"));

    if (state == QLatin1String("picker")) {
        dialog.AddChosenFiles(packages.mid(0, 2));
        QDir::setCurrent(QString::fromStdString(temp.Path() + "in"));
        prompts->RealPicker = true;
        QTimer::singleShot(500, select, &QPushButton::click);
    } else if (state == QLatin1String("marking")) {
        dialog.AddChosenFiles(packages);
        dialog.OnNext();
        prompts->Picks = {{rom1}};
        prompts->Answer = true;
        select->click();
        auto* poll = new QTimer(&dialog);
        QObject::connect(poll, &QTimer::timeout, [&dialog, files, poll] {
            if (dialog.ScanRunning()) return;
            poll->stop();
            // Two applications marked; the one after them selected, as a user leaves it.
            for (const int row : {0, 3}) {
                files->setCurrentRow(row);
                QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
                QApplication::sendEvent(files, &del);
            }
            files->setCurrentRow(4);
        });
        poll->start(100);
    } else if (state == QLatin1String("progress") || state == QLatin1String("summary")) {
        dialog.AddChosenFiles(packages);
        dialog.OnNext();
        prompts->Picks = {state == QLatin1String("summary") ? QStringList{rom1, broken, rom2}
                                                            : QStringList{rom1, rom2, rom3}};
        select->click();
        dialog.OnNext();
        if (state == QLatin1String("progress")) {
            // The first ROM done, the second at the archiver's 40%.
            QTimer::singleShot(3000, [pausing] { testing::WriteFile(pausing + "release1", ""); });
        }
    } else {
        std::fprintf(stderr, "usage: tolvin-screenshot-demo picker|marking|progress|summary\n");
        return 2;
    }
    const int status = application.exec();
    if (state == QLatin1String("progress")) {
        for (const char* name : {"release2", "release3"}) testing::WriteFile(pausing + name, "");
    }
    return status;
}
