#pragma once

#include <cstdint>

namespace velmora::testing {

// Counts heap allocations and frees made by the calling thread while it lives: operator new
// and delete, and malloc, calloc, realloc, the aligned forms and free (those not under
// AddressSanitizer or ThreadSanitizer, which bring their own allocator).
// Needs the velmora_alloc_counter object library linked into the test.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::uint64_t allocations() const;
    std::uint64_t frees() const;
    // The sizes the allocations asked for, summed.
    std::uint64_t bytes() const;
    // Of the allocations made since the counter started, those not freed again on this thread:
    // how many and the sizes they asked for.
    std::uint64_t retained_allocations() const;
    std::uint64_t retained_bytes() const;

private:
    friend struct CounterScopes;
    std::uint64_t allocations_at_start_;
    std::uint64_t frees_at_start_;
    std::uint64_t bytes_at_start_;
    std::uint64_t first_serial_;  // of the first allocation it sees
    std::uint64_t freed_allocations_ = 0;
    std::uint64_t freed_bytes_ = 0;
    AllocationCounter* outer_;  // the thread's counter started before this one
};

// Counts the pthread mutex and reader-writer lock acquisitions (plain, try, timed) and the
// condition-variable waits made by the calling thread while it lives. Under ThreadSanitizer,
// which needs those calls for itself, nothing is counted (`counting` says so).
// Needs the velmora_alloc_counter object library linked into the test.
class LockCounter {
public:
    LockCounter();
    LockCounter(const LockCounter&) = delete;
    LockCounter& operator=(const LockCounter&) = delete;

    std::uint64_t locks() const;
    std::uint64_t waits() const;
    static bool counting();

private:
    std::uint64_t locks_at_start_;
    std::uint64_t waits_at_start_;
};

}  // namespace velmora::testing
