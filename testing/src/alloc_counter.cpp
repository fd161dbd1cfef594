#include "velmora/testing/alloc_counter.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

thread_local std::uint64_t allocation_count = 0;
thread_local std::uint64_t free_count = 0;
thread_local std::uint64_t byte_count = 0;

void* counted_alloc(std::size_t size, std::size_t alignment) {
    ++allocation_count;
    byte_count += size;
    if (size == 0) size = 1;
    void* p = alignment > alignof(std::max_align_t)
                  ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    ++free_count;
    std::free(p);
}

}  // namespace

namespace velmora::testing {

AllocationCounter::AllocationCounter()
    : allocations_at_start_(allocation_count), frees_at_start_(free_count), bytes_at_start_(byte_count) {}

std::uint64_t AllocationCounter::allocations() const { return allocation_count - allocations_at_start_; }
std::uint64_t AllocationCounter::frees() const { return free_count - frees_at_start_; }
std::uint64_t AllocationCounter::bytes() const { return byte_count - bytes_at_start_; }

}  // namespace velmora::testing

void* operator new(std::size_t size) { return counted_alloc(size, 0); }
void* operator new[](std::size_t size) { return counted_alloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try { return counted_alloc(size, 0); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return counted_alloc(size, 0); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
