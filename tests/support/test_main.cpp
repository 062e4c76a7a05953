// Every test starts with LOCALAPPDATA pointing at a fresh, empty temporary folder.
#include <gtest/gtest.h>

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
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new FreshAppData);
    return RUN_ALL_TESTS();
}
