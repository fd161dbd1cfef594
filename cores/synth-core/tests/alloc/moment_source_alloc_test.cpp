/*
 * Renders a moment-integrated wavetable source sample by sample next to one prepared for a
 * different rate, and expects no allocation on the working or the failing path. The plan, tables
 * and kernel are built once and shared by the three states through one set of resources. A
 * checkpoint copy and a reset are mixed in while the live state runs.
 */
#include <array>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/moment_checks.hpp"
#include "velmora/synth/modular/nodes/moment_source.hpp"
#include "velmora/synth/modular/nodes/render_statistics.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/phase_reconstruction/moment_prefilter.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::modular {
namespace {

namespace pr = phase_reconstruction;

// A moment-integrated wavetable renders, fails a rate check, restarts and copies its checkpoint
// without heap use once prepared.
TEST(MomentSourceAllocation, RenderingAllocatesNothing) {
    const auto table = testing::make_template({testing::saw_wave(16)}, {16, 4});
    // The plan is bound for a rate derived from 48000 Hz, which is why the state prepared for
    // 44100 Hz fails its check.
    auto plan = pr::WavetableMixturePlan::bind({table, 32.0 * 48000.0, 2, 64}, std::nullopt);
    ASSERT_TRUE(plan.has_value());
    auto tables = std::make_shared<SourceKernelTables>();
    SourceKernel::tables_init(*tables);
    const MomentResources resources{tables, std::make_shared<pr::PrefilterKernel>(pr::Prefilter::build_kernel()),
                                    MomentBank{std::make_shared<const pr::WavetableMixturePlan>(std::move(*plan)),
                                               std::nullopt}};
    WavetableSourceState live = WavetableSourceState::prepare(nullptr, 0.0f, 2, 48000.0f, resources);
    WavetableSourceState twin = WavetableSourceState::prepare(nullptr, 0.0f, 2, 48000.0f, resources);
    WavetableSourceState other_rate = WavetableSourceState::prepare(nullptr, 0.0f, 2, 44100.0f, resources);
    const std::array<float, 8> c{1, 0, 0, 0.5f, 0, 0, 0, 1};
    RenderStatistics stats;
    double sink = 0.0;
    std::size_t failures = 0;

    const velmora::testing::AllocationCounter counter;
    for (int n = 0; n < 600; ++n) {
        // The sine argument reaches 5.99 at n = 599, so this input covers just under one full
        // cycle.
        const std::array<float, 5> in{330.0f, 0.0f, 0.0f, static_cast<float>(std::sin(0.01 * n)), 0.0f};
        if (const auto y = MomentSource::render_block(live, in, c, 48000.0f, stats)) sink += *y;
        else ++failures;
        if (!MomentSource::render_block(other_rate, in, c, 44100.0f, stats)) ++failures;
        // Copies happen at n = 149, 299, 449 and 599; the reset at n = 300 thus comes right after
        // one.
        if (n % 150 == 149) WavetableSourceState::copy_checkpoint(twin, live);
        if (n == 300) live.reset(0.25f);
    }
    EXPECT_EQ(counter.allocations(), 0u);
    // One failure per iteration comes from the other rate, so a single failed sample of the live
    // state would push the count above 600.
    EXPECT_EQ(failures, 600u);  // only the other rate's samples
    // A sum that has taken in an infinity or NaN does not become finite again, so one check covers
    // the live samples.
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace velmora::synth::modular
