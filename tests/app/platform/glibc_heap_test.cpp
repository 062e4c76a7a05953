// What the heap guard does to glibc's allocator itself. Built without the sanitizers, whose allocator
// would stand in for glibc's, and each test in a fresh process (CTest runs them one by one), so the
// allocator starts from its own defaults.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "app/platform/heap.h"

namespace qv::platform {
namespace {

// Below glibc's 32 MiB ceiling of the sliding threshold, far above its 128 KiB start.
constexpr std::size_t kBlock = std::size_t{24} << 20;

// Whether a fresh block of kBlock bytes gets a mapping of its own rather than coming from the heap.
bool block_is_mapped() {
    const std::size_t mapped_before = mallinfo2().hblkhd;
    void* block = std::malloc(kBlock);
    EXPECT_NE(block, nullptr);
    std::memset(block, 1, kBlock);
    const bool mapped = mallinfo2().hblkhd >= mapped_before + kBlock;
    std::free(block);
    return mapped;
}

// glibc raises its mmap threshold to the size of a mapped block once that block is freed, so the next block
// of that size comes from the heap; any mallopt of the thresholds would end that for the whole process.
TEST(GlibcHeap, TheSlidingThresholdStillActsAfterAGuard) {
    { const HeapSettle settled; }
    ASSERT_TRUE(block_is_mapped()) << "the first large block should have had a mapping of its own";
    EXPECT_FALSE(block_is_mapped()) << "the threshold did not slide: the allocator's thresholds were fixed";
}

// While a guard lives, a large block freed at the top of the heap stays with the process; when the last
// guard ends, it goes back.
TEST(GlibcHeap, FreedTopOfHeapGoesBackWhenTheLastGuardEnds) {
    // A mapped block freed: blocks of this size now come from the heap.
    ASSERT_TRUE(block_is_mapped()) << "the first large block should have had a mapping of its own";
    {
        const HeapSettle outer;
        {
            const HeapSettle inner;
            void* block = std::malloc(kBlock);
            ASSERT_NE(block, nullptr);
            std::memset(block, 1, kBlock);
            std::free(block);
        }
        // glibc trims only past twice the threshold: the freed block is the releasable top of the heap.
        EXPECT_GE(mallinfo2().keepcost, kBlock) << "the freed block was given back while a guard lived";
    }
    EXPECT_LT(mallinfo2().keepcost, kBlock / 2) << "the kept memory was not handed back";
}

}  // namespace
}  // namespace qv::platform
