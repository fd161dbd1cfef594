#include "velmora/testing/alloc_counter.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

thread_local std::uint64_t allocation_count = 0;
thread_local std::uint64_t free_count = 0;
thread_local std::uint64_t byte_count = 0;
thread_local std::uint64_t serial_count = 0;
thread_local velmora::testing::AllocationCounter* innermost = nullptr;

// Every block starts with this record, `offset` bytes before the pointer handed out: the size
// asked for and the block's serial on the thread that made it, so that a free can be charged to
// the counters that saw the allocation.
struct alignas(std::max_align_t) BlockHeader {
    std::uint64_t size;
    std::uint64_t serial;
    std::uint64_t offset;
    const void* thread;
};
constexpr std::size_t header_room = sizeof(BlockHeader);
static_assert(header_room % alignof(std::max_align_t) == 0);

const void* this_thread() noexcept { return &allocation_count; }

BlockHeader* header_of(void* p) noexcept { return static_cast<BlockHeader*>(p) - 1; }

void* counted_alloc(std::size_t size, std::size_t alignment) {
    ++allocation_count;
    byte_count += size;
    const std::size_t offset = alignment > alignof(std::max_align_t) && alignment > header_room ? alignment : header_room;
    const std::size_t total = offset + (size == 0 ? 1 : size);
    void* base = alignment > alignof(std::max_align_t)
                     ? std::aligned_alloc(alignment, (total + alignment - 1) / alignment * alignment)
                     : std::malloc(total);
    if (base == nullptr) throw std::bad_alloc();
    void* p = static_cast<std::byte*>(base) + offset;
    *header_of(p) = BlockHeader{size, serial_count++, offset, this_thread()};
    return p;
}

}  // namespace

namespace velmora::testing {

struct CounterScopes {
    static void freed(const BlockHeader& h) noexcept {
        if (h.thread != this_thread()) return;
        for (AllocationCounter* c = innermost; c != nullptr; c = c->outer_) {
            if (h.serial < c->first_serial_) continue;
            ++c->freed_allocations_;
            c->freed_bytes_ += h.size;
        }
    }
    static void unlink(AllocationCounter* counter) noexcept {
        for (AllocationCounter** at = &innermost; *at != nullptr; at = &(*at)->outer_) {
            if (*at == counter) {
                *at = counter->outer_;
                return;
            }
        }
    }
};

AllocationCounter::AllocationCounter()
    : allocations_at_start_(allocation_count), frees_at_start_(free_count), bytes_at_start_(byte_count),
      first_serial_(serial_count), outer_(innermost) {
    innermost = this;
}

AllocationCounter::~AllocationCounter() { CounterScopes::unlink(this); }

std::uint64_t AllocationCounter::allocations() const { return allocation_count - allocations_at_start_; }
std::uint64_t AllocationCounter::frees() const { return free_count - frees_at_start_; }
std::uint64_t AllocationCounter::bytes() const { return byte_count - bytes_at_start_; }
std::uint64_t AllocationCounter::retained_allocations() const { return allocations() - freed_allocations_; }
std::uint64_t AllocationCounter::retained_bytes() const { return bytes() - freed_bytes_; }

}  // namespace velmora::testing

namespace {

void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    ++free_count;
    const BlockHeader h = *header_of(p);
    velmora::testing::CounterScopes::freed(h);
    std::free(static_cast<std::byte*>(p) - h.offset);
}

}  // namespace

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
