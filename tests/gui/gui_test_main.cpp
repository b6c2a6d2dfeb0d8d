// One program for every window test file. ctest starts it once per file with the file's name
// ("wizard_job_test"), so files still run in parallel, each in a fresh process, and a crash
// names its file. Without a name it runs every file in turn. Arguments after the name go to
// Qt Test as they are ("wizard_job_test -v2", "wizard_job_test someTestFunction").

#include <QApplication>
#include <QFileInfo>
#include <QTest>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/gui/gui_test_registry.h"

namespace tolvin::testing {
namespace {

struct GuiTest {
    std::string File;  // the test file's name without folder and ending
    const char* ClassName;
    GuiTestFactory Make;
};

std::vector<GuiTest>& Registry() {
    static std::vector<GuiTest> tests;
    return tests;
}

}  // namespace

bool RegisterGuiTest(const char* sourceFile, const char* className, GuiTestFactory make) {
    Registry().push_back(
        {QFileInfo(QString::fromLocal8Bit(sourceFile)).completeBaseName().toStdString(), className,
         make});
    return true;
}

}  // namespace tolvin::testing

int main(int argc, char* argv[]) {
    using tolvin::testing::Registry;
    // What QTEST_MAIN sets up for a widget test.
    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);

    std::string wanted;
    std::vector<char*> qtestArgs{argv[0]};
    int first = 1;
    if (argc > 1 && argv[1][0] != '-') {
        wanted = argv[1];
        first = 2;
    }
    for (int i = first; i < argc; ++i) qtestArgs.push_back(argv[i]);

    bool found = false;
    int failed = 0;
    for (const auto& test : Registry()) {
        if (!wanted.empty() && test.File != wanted) continue;
        found = true;
        auto object = test.Make();
        if (QTest::qExec(object.get(), static_cast<int>(qtestArgs.size()), qtestArgs.data()) != 0)
            ++failed;
    }
    if (!found) {
        std::fprintf(stderr, "No test file named %s; the files are:\n", wanted.c_str());
        for (const auto& test : Registry()) std::fprintf(stderr, "  %s\n", test.File.c_str());
        return 2;
    }
    return failed == 0 ? 0 : 1;
}
