// Every test starts with LOCALAPPDATA pointing at a fresh, empty temporary folder.
#include <gtest/gtest.h>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    qv::test::give_each_test_fresh_appdata();
    return RUN_ALL_TESTS();
}
