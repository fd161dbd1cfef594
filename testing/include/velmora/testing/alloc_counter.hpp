#pragma once

#include <cstdint>

namespace velmora::testing {

// Counts heap allocations and frees made by the calling thread while it lives.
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

}  // namespace velmora::testing
