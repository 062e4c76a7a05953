// Widget tests: one QApplication for the program, offscreen unless a display is chosen,
// and a fresh LOCALAPPDATA for every test.
#include <gtest/gtest.h>

#include <QApplication>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    qv::test::give_each_test_fresh_appdata();
    return RUN_ALL_TESTS();
}
