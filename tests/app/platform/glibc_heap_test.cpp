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

// The guard sets no allocator option (any would fix glibc's thresholds for the rest of the process): it
// frees a block just below the ceiling of glibc's sliding threshold, which glibc answers as after any such
// block, by raising its mmap threshold to that size and its trim threshold to twice it. So afterwards a
// 24 MiB block comes from the heap, and freed it stays at the top of the heap instead of being trimmed.
TEST(GlibcHeap, AGuardLeavesTheThresholdsSlidingAtTheirCeiling) {
    { const HeapSettle settled; }
    EXPECT_FALSE(block_is_mapped()) << "a block below the ceiling still got a mapping: the threshold did not slide";
    void* block = std::malloc(kBlock);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBlock);
    std::free(block);
    EXPECT_GE(mallinfo2().keepcost, kBlock) << "the trim threshold did not slide with the mmap threshold";
}

// While a guard lives, a large block freed at the top of the heap stays with the process; when the last
// guard ends, it goes back.
TEST(GlibcHeap, FreedTopOfHeapGoesBackWhenTheLastGuardEnds) {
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
