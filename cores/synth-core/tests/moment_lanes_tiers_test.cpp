#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "forced_tier.hpp"
#include "velmora/synth/phase_reconstruction/control_channels.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/affine_carrier.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

// The kernels that keep moments or fit coefficients in vector lanes give the bits of the portable
// forms, for every tier: the carrier's harmonic series, and the channel fit where a bound
// overflows and the rows are redone one by one, and the trajectory's channel ranges.
namespace velmora::synth::phase_reconstruction {
namespace {

std::vector<std::uint64_t> carrier_bits(const WavetableMixturePlan& plan) {
    const IntegrationSettings s = testing::constant_settings(1e-9);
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

using LaneTier = testing::ForcedTierTest;

TEST_P(LaneTier, HarmonicMomentsMatchThePortableBits) {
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

// The channels of a window read directly, without the trajectory's checks in front.
std::optional<ControlChannels> channels_read_directly(const PhaseWindow& w) {
    CardinalTrajectory t;
    t.window = &w;
    return ControlChannels::read(t);
}

TEST_P(LaneTier, ChannelFitThatOverflowsMatchesThePortableResult) {
    // Rows near the largest double: at 1.7e308 the fit overflows and the rows are redone.
    std::size_t read = 0;
    for (double scale : {1e300, 1e306, 1e307, 1.7e308}) {
        PhaseWindow w;
        for (std::size_t r = 0; r < 20; ++r) {
            const double u = static_cast<double>(r) - 9.5;
            w.rows[r] = {0.01 * u, 0.0, 0.5, 0.25, (r % 3 == 0 ? scale : -scale) * (1.0 - 0.01 * u)};
        }
        const auto here = channels_read_directly(w);
        dsp::force_kernel_tier(dsp::KernelTier::Portable);
        const auto portable = channels_read_directly(w);
        dsp::force_kernel_tier(GetParam());
        ASSERT_EQ(here.has_value(), portable.has_value()) << scale;
        if (here) {
            ++read;
            EXPECT_EQ(std::memcmp(&*here, &*portable, sizeof(ControlChannels)), 0) << scale;
        }
    }
    EXPECT_EQ(read, 3u);
}

std::array<std::uint64_t, 4> radius_bits(const CardinalTrajectory& t) {
    return {std::bit_cast<std::uint64_t>(t.phase_radius), std::bit_cast<std::uint64_t>(t.frequency_radius),
            std::bit_cast<std::uint64_t>(t.amplitude_radius), std::bit_cast<std::uint64_t>(t.position_radius)};
}

TEST_P(LaneTier, TrajectoryRadiiMatchThePortableBits) {
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Random rows with some channels held constant, then rows whose radii overflow at the end.
    for (int n = 0; n < 60; ++n) {
        const double scale = n < 56 ? 1.0 : std::pow(10.0, 300.0 + 2.0 * (n - 56));
        PhaseWindow w;
        for (auto& row : w.rows) {
            for (std::size_t c = 0; c < 5; ++c) row[c] = (n + c) % 4 == 0 ? 0.25 : scale * u(rng);
        }
        const auto here = CardinalTrajectory::build(w);
        dsp::force_kernel_tier(dsp::KernelTier::Portable);
        const auto portable = CardinalTrajectory::build(w);
        dsp::force_kernel_tier(GetParam());
        ASSERT_EQ(here.has_value(), portable.has_value()) << n;
        if (here) {
            EXPECT_EQ(radius_bits(*here), radius_bits(*portable)) << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachTier, LaneTier, testing::every_tier, testing::tier_name);

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
