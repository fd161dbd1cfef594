#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/testing/alloc_counter.hpp"

namespace velmora::testing {
namespace {

struct alignas(128) Wide {
    char bytes[200];
};

TEST(AllocationCounter, CountsOnlyTheCallingThread) {
    AllocationCounter counter;
    std::thread([] { std::vector<int> elsewhere(100); }).join();
    const auto after_thread = counter.allocations();
    auto p = std::make_unique<int>(3);
    EXPECT_EQ(counter.allocations(), after_thread + 1);
    p.reset();
    EXPECT_GE(counter.frees(), 1u);
}

// Retained is what was allocated since the counter started and not freed again: freeing an older
// block does not lower it, and an inner counter sees only its own part.
TEST(AllocationCounter, RetainedLeavesOutWhatWasFreedAgain) {
    auto older = std::make_unique<std::array<char, 40>>();
    AllocationCounter outer;
    auto kept = std::make_unique<std::array<char, 24>>();
    { const std::vector<double> temporary(100); }
    older.reset();
    EXPECT_EQ(outer.allocations(), 2u);
    EXPECT_EQ(outer.bytes(), 24u + 800u);
    EXPECT_EQ(outer.retained_allocations(), 1u);
    EXPECT_EQ(outer.retained_bytes(), 24u);
    {
        AllocationCounter inner;
        auto aligned = std::make_unique<Wide>();
        kept.reset();
        EXPECT_EQ(inner.retained_allocations(), 1u);
        EXPECT_EQ(inner.retained_bytes(), sizeof(Wide));
        EXPECT_EQ(outer.retained_bytes(), sizeof(Wide));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned.get()) % alignof(Wide), 0u);
    }
    EXPECT_EQ(outer.retained_allocations(), 0u);
    EXPECT_EQ(outer.retained_bytes(), 0u);
}

}  // namespace
}  // namespace velmora::testing
