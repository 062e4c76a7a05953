#include "app/platform/heap.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>

#include <cstdlib>
#endif

namespace qv::platform {

namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}
int count = 0;  // guarded by lock()

#if defined(__GLIBC__)
// Just below glibc's ceiling of the sliding mmap threshold (32 MiB on 64-bit systems), headers included.
constexpr std::size_t kPrimeBytes = (std::size_t{32} << 20) - (std::size_t{64} << 10);

// A block that gets a mapping of its own, given back at once: glibc itself then raises its thresholds to
// that size (mmap) and twice it (trim), as after any large block freed.
void prime_thresholds() {
    void* block = std::malloc(kPrimeBytes);
    // The block must really be taken and given back, not folded away as unused.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
}
#endif

}  // namespace

HeapSettle::HeapSettle() {
    std::lock_guard guard(lock());
#if defined(__GLIBC__)
    if (count == 0) prime_thresholds();
#endif
    ++count;
}

HeapSettle::~HeapSettle() {
    std::lock_guard guard(lock());
    if (--count != 0) return;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

int HeapSettle::active() {
    std::lock_guard guard(lock());
    return count;
}

}  // namespace qv::platform
