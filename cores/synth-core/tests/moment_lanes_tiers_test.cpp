#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "forced_tier.hpp"
#include "src/synth/phase_reconstruction/lane_steps.hpp"
#include "velmora/synth/phase_reconstruction/control_channels.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/affine_carrier.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

// The kernels that keep moments or fit coefficients in vector lanes give the bits of the portable
// forms, for every tier: the carrier's harmonic series, and the channel fit where a bound
// overflows and the rows are redone one by one, the trajectory's channel ranges, the whole
// channel reading over windows that reach the subnormal products, and the grid product itself.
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

// Windows whose rows give products on the subnormal grid and halves there: repeated samples
// (a zero difference becomes [-2^-1074, 2^-1074]), zeros, halves such as 440.5 against the
// cardinal products' odd multiples of 2^-1074, tiny and huge samples, linear phases.
PhaseWindow grid_window(std::mt19937_64& rng, int form) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    PhaseWindow w;
    for (auto& row : w.rows) {
        for (double& s : row) {
            switch (form) {
                case 0: s = u(rng); break;
                case 1: s = std::round(8.0 * u(rng)) / 2.0; break;
                case 2: s = 440.0 + std::round(20.0 * u(rng)) / 2.0; break;
                case 3: s = std::ldexp(u(rng), -static_cast<int>(rng() % 1100)); break;
                case 4: s = std::ldexp(u(rng), static_cast<int>(rng() % 1000)); break;
                default: s = rng() % 3 == 0 ? 0.0 : std::ldexp(u(rng), -static_cast<int>(rng() % 60)); break;
            }
        }
    }
    if (rng() % 5 == 0) {
        w.linear = 1;
        w.increment = u(rng);
    }
    return w;
}

struct ReadBits {
    std::optional<std::array<std::uint64_t, 4>> radii;
    std::optional<ControlChannels> channels;
};

ReadBits read_bits(const PhaseWindow& w) {
    ReadBits out;
    const auto t = CardinalTrajectory::build(w);
    if (!t) return out;
    out.radii = radius_bits(*t);
    out.channels = ControlChannels::read(*t);
    return out;
}

TEST_P(LaneTier, ReadingOnTheSubnormalGridMatchesThePortableBits) {
    std::mt19937_64 rng(17);
    std::array<std::size_t, 6> read{};
    for (int n = 0; n < 3000; ++n) {
        const int form = n % 6;
        const PhaseWindow w = grid_window(rng, form);
        const ReadBits here = read_bits(w);
        dsp::force_kernel_tier(dsp::KernelTier::Portable);
        const ReadBits portable = read_bits(w);
        dsp::force_kernel_tier(GetParam());
        ASSERT_EQ(here.radii, portable.radii) << n;
        ASSERT_EQ(here.channels.has_value(), portable.channels.has_value()) << n;
        if (here.channels) {
            ++read[form];
            ASSERT_EQ(std::memcmp(&*here.channels, &*portable.channels, sizeof(ControlChannels)), 0) << n;
        }
    }
    for (std::size_t form = 0; form < 4; ++form) EXPECT_GT(read[form], 100u) << form;
}

INSTANTIATE_TEST_SUITE_P(EachTier, LaneTier, testing::every_tier, testing::tier_name);

// The product with a bound k·2^-1074 taken on the integer grid, against the plain product.
__attribute__((target("avx2"))) std::array<std::uint64_t, 4> grid_products(const std::array<double, 4>& s, double bound) {
    const double k = lane_steps::tiny_multiple(bound);
    const __m256d r = lane_steps::tiny_product(_mm256_loadu_pd(s.data()), _mm256_set1_pd(k), _mm256_set1_pd(bound));
    std::array<std::uint64_t, 4> out;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.data()), _mm256_castpd_si256(r));
    return out;
}

TEST(LaneSteps, GridProductHasThePlainProductBits) {
    if (!dsp::kernel_tier_supported(dsp::KernelTier::Avx2)) GTEST_SKIP() << "this processor lacks AVX2";
    const double tiny = std::numeric_limits<double>::denorm_min();
    EXPECT_EQ(lane_steps::tiny_multiple(-3 * tiny), -3.0);
    EXPECT_EQ(lane_steps::tiny_multiple(0x1p-1022), 0.0);  // normal: the plain product
    EXPECT_EQ(lane_steps::tiny_multiple(-0.0), 0.0);
    EXPECT_EQ(lane_steps::tiny_multiple(0x1p-1048), 0.0);  // k = 2^26 does not split
    struct Case {
        std::array<double, 4> s;
        double bound;
    };
    const Case cases[] = {
        {{0.25, -0.5, 0.75, 1.5}, tiny},                            // exact halves: ties to even
        {{430.5, -430.5, 2.5, -0.0}, -9 * tiny},                    // halves that are exact
        {{0x1.0000000000001p-1, 0x1.fffffffffffffp-2, 0.0, -0.0}, tiny},  // just above and below a half
        {{0x1.5555555555555p-2, 1e-300, 4e-320, -7e-310}, 0x10ff * tiny},  // subnormal s, tiny products
        {{0x1p49, -0x1p49, 0x1p60, 1.0}, 0x226 * tiny},             // too large for the grid
    };
    for (const Case& c : cases) {
        const auto got = grid_products(c.s, c.bound);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], std::bit_cast<std::uint64_t>(c.s[i] * c.bound)) << c.s[i];
    }
    // Products whose rounded s·k is a half while the exact one is not, both sides of it.
    std::mt19937_64 rng(3);
    std::size_t halves = 0;
    for (int n = 0; n < 200000; ++n) {
        const double k = static_cast<double>(1 + rng() % ((1u << 26) - 1));
        std::array<double, 4> s;
        for (double& v : s) v = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 40) - 30) * (rng() % 2 ? 1 : -1);
        const double bound = k * tiny;
        const auto got = grid_products(s, bound);
        for (std::size_t i = 0; i < 4; ++i) {
            const double a = std::fabs(s[i] * k);
            halves += a - std::floor(a) == 0.5;
            ASSERT_EQ(got[i], std::bit_cast<std::uint64_t>(s[i] * bound)) << s[i] << " " << k;
        }
    }
    EXPECT_GT(halves, 500u);
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
