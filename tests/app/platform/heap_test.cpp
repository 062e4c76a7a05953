#include "app/platform/heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv::platform {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = false;  // the sanitizer's allocator ignores the tuning
#else
constexpr bool kOwnAllocator = true;
#endif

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

#if defined(__GLIBC__)
// A large block freed at the top of the heap stays with the process while a guard lives, and goes back
// once the last guard ended.
TEST(HeapSettle, FreedTopOfHeapStaysWhileSettledAndGoesBackAfter) {
    if (!kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator ignores the tuning";
    constexpr std::size_t kBlock = std::size_t{8} << 20;
    {
        HeapSettle settled;
        char* block = static_cast<char*>(std::malloc(kBlock));
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, kBlock);
        std::free(block);
        // The freed block is the releasable top of the heap, not given back.
        EXPECT_GE(mallinfo2().keepcost, kBlock);
    }
    EXPECT_LT(mallinfo2().keepcost, kBlock / 2) << "the kept memory was not handed back";
}
#endif

}  // namespace
}  // namespace qv::platform
