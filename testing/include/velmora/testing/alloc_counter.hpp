#pragma once

#include <cstdint>

namespace velmora::testing {

// Counts heap allocations and frees made by the calling thread while it lives.
// Needs the velmora_alloc_counter object library linked into the test.
class AllocationCounter {
public:
    AllocationCounter();
    std::uint64_t allocations() const;
    std::uint64_t frees() const;
    // The sizes the allocations asked for, summed.
    std::uint64_t bytes() const;

private:
    std::uint64_t allocations_at_start_;
    std::uint64_t frees_at_start_;
    std::uint64_t bytes_at_start_;
};

}  // namespace velmora::testing
