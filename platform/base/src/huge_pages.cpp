/*
 * Gives the kernel advice about large buffers: to back them with huge pages, or to make their
 * pages present and writable ahead of use. Both functions shrink the buffer to whole aligned units
 * first, so memory of its neighbours is not touched.
 */
#include "velmora/base/huge_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace velmora::base {

namespace {

// The whole units of `unit` bytes (a power of two) that lie inside a buffer, as [begin, end).
struct Span {
    std::uintptr_t begin;
    std::uintptr_t end;
};
Span whole_units(const void* data, std::size_t bytes, std::uintptr_t unit) {
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up and end rounds down: 10000 bytes at address 5000 with unit 4096 give [8192,
    // 12288). A buffer without a whole unit can give end below begin, hence the callers'
    // comparisons.
    return {(at + unit - 1) & ~(unit - 1), (at + bytes) & ~(unit - 1)};
}

}  // namespace

void advise_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    if (bytes < 4 * huge) return;
    const Span s = whole_units(data, bytes, huge);
    // The result is ignored because this is only a hint.
    if (s.end > s.begin) ::madvise(reinterpret_cast<void*>(s.begin), s.end - s.begin, MADV_HUGEPAGE);
}

bool populate_for_write(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const Span s = whole_units(data, bytes, static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)));
    if (s.end <= s.begin) return true;
    return ::madvise(reinterpret_cast<void*>(s.begin), s.end - s.begin, MADV_POPULATE_WRITE) == 0;
#else
    (void)data;
    (void)bytes;
    return false;
#endif
}

}  // namespace velmora::base
