/*
 * Compares available_parallelism with the nproc tool, then narrows the affinity mask to one
 * processor and expects a count of 1.
 */
#include <sched.h>

#include <string>

#include <gtest/gtest.h>

#include "velmora/base/parallelism.hpp"
#include "velmora/testing/fixture_tools.hpp"

namespace velmora {
namespace {

TEST(AvailableParallelism, CountsTheProcessorsThisProcessMayUse) {
    const auto nproc = testing::run_tool({"nproc"});
    ASSERT_EQ(nproc.exit_code, 0);
    EXPECT_EQ(base::available_parallelism(), static_cast<unsigned>(std::stoul(nproc.output)));

    // Narrowing the affinity mask narrows the count.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the lowest processor already allowed; a mask naming just a forbidden one could be
    // refused.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(base::available_parallelism(), 1u);
    // Puts the mask back, so later tests in this process are not confined to one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
}  // namespace velmora
