#include "app/platform/heap.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv::platform {

namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}
int count = 0;  // guarded by lock()

void apply(std::size_t trim, std::size_t mmap) {
#if defined(__GLIBC__)
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(trim));
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(mmap));
#else
    (void)trim;
    (void)mmap;
#endif
}

}  // namespace

HeapSettle::HeapSettle() {
    std::lock_guard guard(lock());
    if (count++ == 0) apply(SETTLED_TRIM_THRESHOLD, SETTLED_MMAP_THRESHOLD);
}

HeapSettle::~HeapSettle() {
    std::lock_guard guard(lock());
    if (--count != 0) return;
    apply(DEFAULT_TRIM_THRESHOLD, DEFAULT_MMAP_THRESHOLD);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

int HeapSettle::active() {
    std::lock_guard guard(lock());
    return count;
}

}  // namespace qv::platform
