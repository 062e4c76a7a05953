#pragma once
// Gives the C heap's free memory back to the system once a long job that allocates and frees large buffers
// over and over has ended (the PDF writer compresses every page into fresh buffers). During the job glibc's
// own sliding thresholds keep those buffers: once a large mapped block has been freed, blocks of its size
// come from the heap and the heap is trimmed only past twice that size, so pages stop faulting the same
// memory back in. The guard sets no allocator option, as any option fixes the thresholds for good.
namespace qv::platform {

// The last guard to end hands the free memory at the top of the heap back (malloc_trim). Guards may nest
// and live on several threads at once. Elsewhere than on glibc it does nothing.
class HeapSettle {
public:
    HeapSettle();
    ~HeapSettle();
    HeapSettle(const HeapSettle&) = delete;
    HeapSettle& operator=(const HeapSettle&) = delete;

    // Guards alive in the process (for tests).
    static int active();
};

}  // namespace qv::platform
