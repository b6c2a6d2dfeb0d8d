#pragma once

// The window tests share one program, linked once: each test file registers its Qt Test class
// under the file's name and the runner (gui_test_main.cpp) runs the classes asked for.

#include <QObject>
#include <memory>

namespace tolvin::testing {

using GuiTestFactory = std::unique_ptr<QObject> (*)();

// Records that the file `sourceFile` (its __FILE__) holds the test class made by `make`.
bool RegisterGuiTest(const char* sourceFile, const char* className, GuiTestFactory make);

}  // namespace tolvin::testing

// Takes the place of QTEST_MAIN in a test file of the shared program.
#define TOLVIN_GUI_TEST(TestObject)                                          \
    [[maybe_unused]] static const bool tolvinGuiTestRegistered##TestObject = \
        ::tolvin::testing::RegisterGuiTest(                                  \
            __FILE__, #TestObject,                                           \
            []() -> std::unique_ptr<QObject> { return std::make_unique<TestObject>(); })
