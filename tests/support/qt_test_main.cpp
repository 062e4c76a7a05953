// Widget tests: one QApplication for the program, offscreen unless a display is chosen, with the kit's wheel
// guard as the program has it, and a fresh LOCALAPPDATA for every test.
#include <gtest/gtest.h>

#include <QApplication>

#include "app_qt/core/wheel_guard.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qv::ui_kit::install_wheel_guard();
    testing::InitGoogleTest(&argc, argv);
    qv::test::give_each_test_fresh_appdata();
    return RUN_ALL_TESTS();
}
