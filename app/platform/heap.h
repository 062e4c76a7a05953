#pragma once
// Keeps the C heap from giving memory back to the system while a long job allocates and frees large buffers
// over and over (the PDF writer compresses every page into fresh buffers): when the heap's top is trimmed on
// each free, the next page faults the same memory back in. The guard sets no allocator option, since on
// glibc any option fixes the thresholds for the rest of the process: it frees one block just below the
// ceiling of glibc's sliding mmap threshold, which glibc answers as after any such block, by raising that
// threshold to the block's size and the trim threshold to twice it. The thresholds keep sliding afterwards.
namespace qv::platform {

// The first guard of a quiet spell raises glibc's sliding thresholds as above; the last one to end hands
// the free memory at the top of the heap back (malloc_trim). Guards may nest and live on several threads at
// once. Elsewhere than on glibc it does nothing.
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
