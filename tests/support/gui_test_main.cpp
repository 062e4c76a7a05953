// Tests of window-free pieces that paint (the PDF writer): one offscreen QGuiApplication, and a fresh
// LOCALAPPDATA for every test.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    qv::test::give_each_test_fresh_appdata();
    return RUN_ALL_TESTS();
}
