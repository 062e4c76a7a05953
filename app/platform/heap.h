#pragma once
// Keeps the C heap from giving memory back to the system while a long job allocates and frees large
// buffers over and over (the PDF writer compresses every page into fresh buffers): without it, glibc
// trims the top of a large heap on each free and the next page faults the same memory back in.
#include <cstddef>

namespace qv::platform {

// While any HeapSettle lives, freed memory stays with the process and large blocks come from the heap
// instead of their own mappings. The last one to end restores the allocator's defaults and hands the
// memory kept meanwhile back. Guards may nest and live on several threads at once. Elsewhere than on
// glibc it does nothing.
class HeapSettle {
public:
    HeapSettle();
    ~HeapSettle();
    HeapSettle(const HeapSettle&) = delete;
    HeapSettle& operator=(const HeapSettle&) = delete;

    // Guards alive in the process (for tests).
    static int active();
};

// The values in force while a guard lives and after the last one ended.
inline constexpr std::size_t SETTLED_TRIM_THRESHOLD = std::size_t{512} << 20;
inline constexpr std::size_t SETTLED_MMAP_THRESHOLD = std::size_t{32} << 20;
// glibc's own starting values; it offers no way to read the current ones.
inline constexpr std::size_t DEFAULT_TRIM_THRESHOLD = std::size_t{128} << 10;
inline constexpr std::size_t DEFAULT_MMAP_THRESHOLD = std::size_t{128} << 10;

}  // namespace qv::platform
