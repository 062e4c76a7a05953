/*
 * Checks HeapSettle's live count across threads. Four threads each create 200 short-lived guards
 * while an outer guard lives, so each sees at least two, and after the joins only the outer guard
 * remains.
 */
#include "app/platform/heap.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qv::platform {
namespace {

TEST(HeapSettle, GuardsNestAcrossThreadsAndTheLastOneEnds) {
    ASSERT_EQ(HeapSettle::active(), 0);
    {
        HeapSettle outer;
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([] {
                for (int k = 0; k < 200; ++k) {
                    HeapSettle inner;
                    EXPECT_GE(HeapSettle::active(), 2);
                }
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(HeapSettle::active(), 1);
    }
    EXPECT_EQ(HeapSettle::active(), 0);
}

}  // namespace
}  // namespace qv::platform
