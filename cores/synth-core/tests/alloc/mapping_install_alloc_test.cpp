#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../mapping/mapping_fixture.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

// The install exchanges programs, overlays and credit with the plan: nothing is allocated or
// freed until the plan's owner drops it.
TEST(MappingInstallAllocation, AnInstallAllocatesAndFreesNothing) {
    for (const bool mono : {false, true}) {
        SCOPED_TRACE(mono ? "mono" : "pool");
        const mapping_test::RemapRig rig(true, mono);
        auto plan = rig.plan();
        const synth::MappingInstallPlan handle{plan};
        std::vector<float> left(256), right(256);
        rig.instrument->note_on(60, 0.0f, 0.8f);
        rig.instrument->render(left, right);
        {
            const velmora::testing::AllocationCounter counter;
            ASSERT_TRUE(rig.instrument->preflight_mapping(handle).has_value());
            ASSERT_TRUE(rig.instrument->install_mapping(handle).has_value());
            rig.instrument->render(left, right);
            EXPECT_EQ(counter.allocations(), 0u);
            EXPECT_EQ(counter.frees(), 0u);
        }
        EXPECT_EQ(plan->live_program, rig.from);
    }
}

}  // namespace
}  // namespace velmora::synth::modular
