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

}  // namespace

HeapSettle::HeapSettle() {
    std::lock_guard guard(lock());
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
