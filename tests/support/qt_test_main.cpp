// Widget tests: one QApplication for the program, offscreen unless a display is chosen,
// and a fresh LOCALAPPDATA for every test.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "support/temp_dir.h"

namespace {

class FreshAppData : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { scope_ = std::make_unique<qv::test::ScopedAppData>(); }
    void OnTestEnd(const testing::TestInfo&) override { scope_.reset(); }
    std::unique_ptr<qv::test::ScopedAppData> scope_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshAppData);
    return RUN_ALL_TESTS();
}
