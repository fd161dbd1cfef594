/*
 * Replaces the program's allocation functions and, where the build allows, a set of pthread lock
 * and wait functions with versions that count calls on the calling thread. An allocation puts a
 * BlockHeader in front of the block, and a free reads it back to find the real start and the live
 * AllocationCounter objects that saw the block made. A counter keeps the thread's totals from its
 * construction and reports the difference since. The counters of a thread form a linked list, so a
 * counter must be created, read and destroyed on one thread. Lock functions count, then forward to
 * the next definition dlsym finds.
 */
#include "velmora/testing/alloc_counter.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// The sanitizers bring their own allocator and, for ThreadSanitizer, their own locks: under
// them only operator new and delete are counted, and locks not at all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_COUNT_MALLOC 0
#else
#define VELMORA_COUNT_MALLOC 1
#endif
#if defined(__SANITIZE_THREAD__)
#define VELMORA_COUNT_LOCKS 0
#else
#define VELMORA_COUNT_LOCKS 1
#endif

#if VELMORA_COUNT_MALLOC
extern "C" {
// The C library's own entry points under their internal names. Calling malloc or free from
// raw_alloc or raw_free would come straight back into the replacements below and recurse without
// end.
void* __libc_malloc(std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}
#endif

namespace {

// Running totals of this thread, which are not reset while it runs: counters subtract a starting
// value, so nested counters can share them without locks or atomics.
thread_local std::uint64_t allocation_count = 0;
thread_local std::uint64_t free_count = 0;
thread_local std::uint64_t byte_count = 0;
// The number the next block on this thread gets. It grows by one for each successful allocation,
// so comparing serials tells which of two blocks of one thread was made first.
thread_local std::uint64_t serial_count = 0;
// Head of this thread's list of live counters, newest first, linked through outer_.
thread_local velmora::testing::AllocationCounter* innermost = nullptr;

// Every block starts with this record, `offset` bytes before the pointer handed out: the size
// asked for and the block's serial on the thread that made it, so that a free can be charged to
// the counters that saw the allocation.
struct alignas(std::max_align_t) BlockHeader {
    std::uint64_t size;
    std::uint64_t serial;
    // Distance back to the address the raw allocator returned. It varies with the alignment, so a
    // free must read it here, since delete and free are not told the alignment in every form.
    std::uint64_t offset;
    const void* thread;
};
constexpr std::size_t header_room = sizeof(BlockHeader);
// Keeps the pointer handed out as aligned as the raw block: a header of any other size would shift
// it off the default alignment.
static_assert(header_room % alignof(std::max_align_t) == 0);

// The address of a thread-local variable differs between threads that live at the same time, so it
// serves as a thread identity without a system call.
const void* this_thread() noexcept { return &allocation_count; }

// Valid only for a non-null pointer that try_counted_alloc returned; the header always sits
// directly before it, even when a large offset leaves unused space in front of the header.
BlockHeader* header_of(void* p) noexcept { return static_cast<BlockHeader*>(p) - 1; }

void* raw_alloc(std::size_t total, std::size_t alignment) noexcept {
#if VELMORA_COUNT_MALLOC
    return alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, total) : __libc_malloc(total);
#else
    // std::aligned_alloc is given a multiple of the alignment, so the total is rounded up: 100
    // bytes at alignment 64 become 128.
    return alignment > alignof(std::max_align_t)
               ? std::aligned_alloc(alignment, (total + alignment - 1) / alignment * alignment)
               : std::malloc(total);
#endif
}

void raw_free(void* base) noexcept {
#if VELMORA_COUNT_MALLOC
    __libc_free(base);
#else
    std::free(base);
#endif
}

// A counted block of `size` bytes at `alignment` (0: the default), or null.
void* try_counted_alloc(std::size_t size, std::size_t alignment) noexcept {
    // The offset must be a multiple of the alignment and have room for the header. With a 32-byte
    // header, alignment 64 gives offset 64, while alignment 32 or less gives offset 32.
    const std::size_t offset = alignment > alignof(std::max_align_t) && alignment > header_room ? alignment : header_room;
    // Subtracting from SIZE_MAX keeps the test itself from wrapping; the extra alignment leaves
    // room for the rounding in raw_alloc.
    if (size > SIZE_MAX - offset - alignment) return nullptr;
    // A request for 0 bytes still gets one byte behind the header, but is counted and recorded as
    // size 0.
    const std::size_t total = offset + (size == 0 ? 1 : size);
    void* base = raw_alloc(total, alignment);
    if (base == nullptr) return nullptr;
    // Counted only after the raw allocation succeeded, so a failed request leaves the totals and
    // the serials untouched.
    ++allocation_count;
    byte_count += size;
    void* p = static_cast<std::byte*>(base) + offset;
    *header_of(p) = BlockHeader{size, serial_count++, offset, this_thread()};
    return p;
}

// The throwing form, for operator new: failure becomes std::bad_alloc instead of null.
void* counted_alloc(std::size_t size, std::size_t alignment) {
    void* p = try_counted_alloc(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace velmora::testing {

// Works on the counters' private links and tallies on behalf of the free functions and the
// destructor.
struct CounterScopes {
    static void freed(const BlockHeader& h) noexcept {
        // A block freed on another thread than its maker's is not credited to any counter: its
        // serial belongs to a different sequence, and the maker's list cannot be reached from
        // here. The maker's counters go on reporting it as retained.
        if (h.thread != this_thread()) return;
        for (AllocationCounter* c = innermost; c != nullptr; c = c->outer_) {
            // A block older than the counter was not among its allocations, so freeing it must not
            // lower what the counter retains. Outer counters started earlier and may still have
            // seen it, hence continue and not break.
            if (h.serial < c->first_serial_) continue;
            ++c->freed_allocations_;
            c->freed_bytes_ += h.size;
        }
    }
    // Searches the list instead of popping its head, so counters may be destroyed in any order.
    // With C inside B inside A, destroying B first makes C point to A.
    static void unlink(AllocationCounter* counter) noexcept {
        for (AllocationCounter** at = &innermost; *at != nullptr; at = &(*at)->outer_) {
            if (*at == counter) {
                *at = counter->outer_;
                return;
            }
        }
    }
};

// Takes the thread's current totals as zero point and becomes the innermost counter; first_serial_
// is the serial of the next block to be made.
AllocationCounter::AllocationCounter()
    : allocations_at_start_(allocation_count), frees_at_start_(free_count), bytes_at_start_(byte_count),
      first_serial_(serial_count), outer_(innermost) {
    innermost = this;
}

AllocationCounter::~AllocationCounter() { CounterScopes::unlink(this); }

std::uint64_t AllocationCounter::allocations() const { return allocation_count - allocations_at_start_; }
// Includes frees of blocks made before the counter or on another thread, so it can exceed
// allocations().
std::uint64_t AllocationCounter::frees() const { return free_count - frees_at_start_; }
std::uint64_t AllocationCounter::bytes() const { return byte_count - bytes_at_start_; }
// Blocks made since the start and not yet freed on this thread. After three allocations, one of
// them freed, and the free of an older block, allocations() is 3, frees() is 2 and this is 2.
std::uint64_t AllocationCounter::retained_allocations() const { return allocations() - freed_allocations_; }
std::uint64_t AllocationCounter::retained_bytes() const { return bytes() - freed_bytes_; }

}  // namespace velmora::testing

namespace {

void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    ++free_count;
    // Copied before raw_free, because the header lies inside the block being released.
    const BlockHeader h = *header_of(p);
    velmora::testing::CounterScopes::freed(h);
    raw_free(static_cast<std::byte*>(p) - h.offset);
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size, 0); }
void* operator new[](std::size_t size) { return counted_alloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_alloc(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The noexcept signature requires the bad_alloc to be caught here; letting it out would end
    // the program.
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

#if VELMORA_COUNT_MALLOC
// The C allocation functions, over the same counted blocks: every block freed with free() in
// this program was made here.
extern "C" {

void* malloc(std::size_t size) noexcept {
    void* p = try_counted_alloc(size, 0);
    if (p == nullptr) errno = ENOMEM;
    return p;
}

void free(void* p) noexcept { counted_free(p); }

void* calloc(std::size_t count, std::size_t size) noexcept {
    // Dividing avoids the overflow that count * size could produce, which would return a block far
    // smaller than asked for. A size of 0 is tested first, to avoid dividing by zero.
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = malloc(count * size);
    if (p != nullptr) std::memset(p, 0, count * size);
    return p;
}

// Always moves to a new block, so one resize counts as an allocation and a free, and the old
// pointer is never returned.
void* realloc(void* old, std::size_t size) noexcept {
    if (old == nullptr) return malloc(size);
    if (size == 0) {
        counted_free(old);
        return nullptr;
    }
    void* p = malloc(size);
    // The old block stays valid and unchanged on failure, as callers of realloc expect.
    if (p == nullptr) return nullptr;
    const std::size_t kept = header_of(old)->size;
    // Copies the smaller of both sizes: growing from 10 to 100 copies 10 bytes, shrinking from 100
    // to 10 also copies 10.
    std::memcpy(p, old, kept < size ? kept : size);
    counted_free(old);
    return p;
}

void* reallocarray(void* old, std::size_t count, std::size_t size) noexcept {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(old, count * size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    void* p = try_counted_alloc(size, alignment);
    if (p == nullptr) errno = ENOMEM;
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    // Errors are returned, not put in errno, and *out is left alone on failure. The bit test
    // accepts only powers of two: 24 & 23 is 16, so 24 is refused.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = try_counted_alloc(size, alignment);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(std::size_t size) noexcept { return memalign(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), size); }

void* pvalloc(std::size_t size) noexcept {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return memalign(page, (size + page - 1) / page * page);
}

// Reports the size asked for, not the room the raw allocator may have added, so it agrees with the
// byte counts.
std::size_t malloc_usable_size(void* p) noexcept { return p == nullptr ? 0 : header_of(p)->size; }

}  // extern "C"
#endif

// Locks and waits, counted per thread and handed on to the C library's own functions.
namespace {

thread_local std::uint64_t lock_count = 0;
thread_local std::uint64_t wait_count = 0;

}  // namespace

namespace velmora::testing {

// Needs no list as AllocationCounter does, since two differences of thread totals are enough.
LockCounter::LockCounter() : locks_at_start_(lock_count), waits_at_start_(wait_count) {}
std::uint64_t LockCounter::locks() const { return lock_count - locks_at_start_; }
std::uint64_t LockCounter::waits() const { return wait_count - waits_at_start_; }
// Lets a test tell a count of zero from a build in which nothing is counted.
bool LockCounter::counting() { return VELMORA_COUNT_LOCKS != 0; }

}  // namespace velmora::testing

#if VELMORA_COUNT_LOCKS
// Each: the counter it adds to, the return type, the name, the parameters, the arguments and
// the exception specification of the C library's declaration.
#define VELMORA_LOCK_FUNCTIONS(X)                                                                               \
    X(lock_count, int, pthread_mutex_lock, (pthread_mutex_t * m), (m), noexcept)                                \
    X(lock_count, int, pthread_mutex_trylock, (pthread_mutex_t * m), (m), noexcept)                             \
    X(lock_count, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t), noexcept) \
    X(lock_count, int, pthread_mutex_clocklock, (pthread_mutex_t * m, clockid_t c, const struct timespec* t),    \
      (m, c, t), noexcept)                                                                                       \
    X(lock_count, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l), noexcept)                            \
    X(lock_count, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l), noexcept)                            \
    X(wait_count, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t * m), (c, m), )                  \
    X(wait_count, int, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t * m, const struct timespec* t), \
      (c, m, t), )                                                                                               \
    X(wait_count, int, pthread_cond_clockwait,                                                                  \
      (pthread_cond_t * c, pthread_mutex_t * m, clockid_t k, const struct timespec* t), (c, m, k, t), )

namespace {

// The next definitions after this program's own: the C library's, or a sanitizer's in front of it.
#define VELMORA_REAL_POINTER(counter, ret, name, params, args, spec) ret(*real_##name) params = nullptr;
// One null pointer per function, named real_ plus the function's name, filled in by
// find_lock_functions.
VELMORA_LOCK_FUNCTIONS(VELMORA_REAL_POINTER)
#undef VELMORA_REAL_POINTER

// Looked up while the program loads, before any thread of its own runs.
[[gnu::constructor]] void find_lock_functions() {
// RTLD_NEXT skips this program's own definition; a plain lookup could find the wrapper below,
// which would then call itself.
#define VELMORA_FIND(counter, ret, name, params, args, spec) \
    real_##name = reinterpret_cast<ret(*) params>(::dlsym(RTLD_NEXT, #name));
    VELMORA_LOCK_FUNCTIONS(VELMORA_FIND)
#undef VELMORA_FIND
}

}  // namespace

extern "C" {
// The null test covers calls that arrive before the constructor has run, such as from another
// library's start-up code. The call is counted before it is forwarded, so a trylock that fails
// counts too.
#define VELMORA_FORWARD(counter, ret, name, params, args, spec) \
    ret name params spec {                                      \
        if (real_##name == nullptr) find_lock_functions();      \
        ++counter;                                              \
        return real_##name args;                                \
    }
VELMORA_LOCK_FUNCTIONS(VELMORA_FORWARD)
#undef VELMORA_FORWARD
}
#undef VELMORA_LOCK_FUNCTIONS
#endif
