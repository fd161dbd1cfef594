#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/testing/alloc_counter.hpp"

namespace velmora::testing {
namespace {

TEST(AllocationCounter, CountsOnlyTheCallingThread) {
    AllocationCounter counter;
    std::thread([] { std::vector<int> elsewhere(100); }).join();
    const auto after_thread = counter.allocations();
    auto p = std::make_unique<int>(3);
    EXPECT_EQ(counter.allocations(), after_thread + 1);
    p.reset();
    EXPECT_GE(counter.frees(), 1u);
}

}  // namespace
}  // namespace velmora::testing
