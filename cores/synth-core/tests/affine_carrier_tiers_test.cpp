#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "forced_tier.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/affine_carrier.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

// The carrier's harmonic series with the panel moments in vector lanes gives the bits of the
// portable form, for every tier.
namespace velmora::synth::phase_reconstruction {
namespace {

std::vector<std::uint64_t> carrier_bits(const WavetableMixturePlan& plan) {
    IntegrationSettings s;
    s.accuracy_target = 1e-9;
    s.split_fraction = 0.25;
    s.panel_budget = 64;
    s.component_budget = 16;
    s.panel_divisor = 4;
    std::vector<std::uint64_t> bits;
    // Zero, slow and fast increments, with and without a phase offset.
    const double frequencies[] = {0.0, 31.0, 440.0, 2500.0, 9000.0};
    for (double f : frequencies) {
        for (double offset : {0.0, 1.3}) {
            PhaseWindow w;
            w.linear = 1;
            w.increment = f / 48000.0;
            for (std::size_t r = 0; r < 20; ++r) {
                w.rows[r] = {0.37 + w.increment * (static_cast<double>(r) - 9.0), offset, 0.8, 0.4, f == 0.0 ? 440.0 : f};
            }
            PhaseMixtureWork work;
            const auto reading = mixture_integrator::render_source(s, w, plan, work);
            bits.push_back(reading.has_value());
            if (!reading) continue;
            for (const PanelReading& p : reading->panels) {
                for (const Enclosure& e : p.moments) {
                    bits.push_back(std::bit_cast<std::uint64_t>(e.lower));
                    bits.push_back(std::bit_cast<std::uint64_t>(e.upper));
                }
            }
            bits.push_back(work.affine_admitted_intervals);
        }
    }
    return bits;
}

using CarrierTier = testing::ForcedTierTest;

TEST_P(CarrierTier, HarmonicMomentsMatchThePortableBits) {
    // A saw morphing into a pulse over two levels: up to four components and 64 harmonics.
    const auto table = testing::make_template({testing::saw_wave(64), testing::pulse_wave(16, 0.3)}, {64, 16});
    const auto plan = WavetableMixturePlan::bind({table, 48000.0, 2, 64}, std::nullopt);
    ASSERT_TRUE(plan.has_value());
    const auto here = carrier_bits(*plan);
    dsp::force_kernel_tier(dsp::KernelTier::Portable);
    const auto portable = carrier_bits(*plan);
    EXPECT_EQ(here, portable);
    std::size_t read = 0;
    for (std::size_t i = 0; i < portable.size(); i += portable[i] != 0 ? 514 : 1) read += portable[i] != 0;
    EXPECT_GE(read, 8u);
}

INSTANTIATE_TEST_SUITE_P(EachTier, CarrierTier, testing::every_tier, testing::tier_name);

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
