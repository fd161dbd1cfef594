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
#include "src/synth/phase_reconstruction/trajectory/fit_lanes.hpp"
#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/packed_horner.hpp"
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
    base::force_kernel_tier(dsp::KernelTier::Portable);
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
        base::force_kernel_tier(dsp::KernelTier::Portable);
        const auto portable = channels_read_directly(w);
        base::force_kernel_tier(GetParam());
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
        base::force_kernel_tier(dsp::KernelTier::Portable);
        const auto portable = CardinalTrajectory::build(w);
        base::force_kernel_tier(GetParam());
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
        base::force_kernel_tier(dsp::KernelTier::Portable);
        const ReadBits portable = read_bits(w);
        base::force_kernel_tier(GetParam());
        ASSERT_EQ(here.radii, portable.radii) << n;
        ASSERT_EQ(here.channels.has_value(), portable.channels.has_value()) << n;
        if (here.channels) {
            ++read[form];
            ASSERT_EQ(std::memcmp(&*here.channels, &*portable.channels, sizeof(ControlChannels)), 0) << n;
        }
    }
    for (std::size_t form = 0; form < 4; ++form) EXPECT_GT(read[form], 100u) << form;
}

INSTANTIATE_TEST_SUITE_P(EachTier, LaneTier, testing::forced_tiers, testing::tier_name);

// The product with a bound k·2^-1074 taken on the integer grid, against the plain product.
__attribute__((target("avx2"))) std::array<std::uint64_t, 4> grid_products(const std::array<double, 4>& s, double bound) {
    const double k = lane_steps::tiny_multiple(bound);
    const __m256d r = lane_steps::tiny_product(_mm256_loadu_pd(s.data()), _mm256_set1_pd(k), _mm256_set1_pd(bound));
    std::array<std::uint64_t, 4> out;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.data()), _mm256_castpd_si256(r));
    return out;
}

TEST(LaneSteps, GridProductHasThePlainProductBits) {
    if (!dsp::kernel_tier_supported(dsp::KernelTier::Avx2)) VELMORA_SKIP_NOT_AVAILABLE("this processor lacks AVX2");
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

// One row's x of a channel fit by kind: signed differences well inside the normal range, tiny
// bounds on the subnormal grid, the symmetric [-2^-1074, 2^-1074] of equal samples, zeros,
// intervals across zero, and huge ones whose sums overflow.
enum class RowKind { Above, Below, Tiny, Symmetric, Zero, Across, Huge };

Enclosure row_of_kind(RowKind kind, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.001, 1.0);
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double a = u(rng);
    switch (kind) {
    case RowKind::Above: return {a, std::nextafter(a, 2.0)};
    case RowKind::Below: return {-std::nextafter(a, 2.0), -a};
    case RowKind::Tiny: return {static_cast<double>(rng() % 50) * tiny, static_cast<double>(50 + rng() % 50) * tiny};
    case RowKind::Symmetric: return {-tiny, tiny};
    case RowKind::Zero: return {};
    case RowKind::Across: return {-a, u(rng)};
    case RowKind::Huge: return {1e300 * a, 1e300};
    }
    return {};
}

// Each lane fit against the row path of the packed step, kinds mixed within one channel; a
// width the processor lacks skips with the reason.
using FitLaneTier = testing::ForcedTierTest;

TEST_P(FitLaneTier, LaneFitsMatchTheRowPath) {
    const bool broad = GetParam() == dsp::KernelTier::Avx512f;
    using K = RowKind;
    struct Case {
        const char* name;
        std::vector<RowKind> kinds;  // drawn from per row
    };
    const Case cases[] = {
        {"definite of both signs", {K::Above, K::Below}},
        {"zeros between", {K::Above, K::Zero, K::Below, K::Zero}},
        {"tiny and symmetric", {K::Tiny, K::Symmetric, K::Above}},
        {"across zero", {K::Across, K::Above, K::Below}},
        {"all zero", {K::Zero}},
        {"every kind", {K::Above, K::Below, K::Tiny, K::Symmetric, K::Zero, K::Across}},
        {"overflowing", {K::Huge, K::Above}},
    };
    std::mt19937_64 rng(12);
    for (const Case& c : cases) {
        std::size_t finite = 0;
        for (int n = 0; n < 300; ++n) {
            std::array<Enclosure, 20> x;
            for (Enclosure& e : x) e = row_of_kind(c.kinds[rng() % c.kinds.size()], rng);
            std::array<Enclosure, 20> rows{};
            for (std::size_t i = 0; i < 20; ++i) dsp::packed::complex_enclosure(false, x[i], midpoint_basis_table()[i], rows);
            std::array<Enclosure, 20> lanes;
            const bool ok = broad ? fit_lanes::accumulate_rows_avx512(x, lanes) : fit_lanes::accumulate_rows_avx2(x, lanes);
            if (!ok) continue;
            ++finite;
            ASSERT_EQ(std::memcmp(&lanes, &rows, sizeof rows), 0) << c.name << " " << n;
        }
        EXPECT_GT(finite, c.kinds[0] == K::Huge ? 0u : 299u) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(EachWidth, FitLaneTier, testing::forced_tiers, testing::tier_name);

// The four slopes in lanes against the derivative cells one channel at a time: sparse and zero
// channels (the accumulator starts late or never), subnormal coefficients (|acc|/2 rounds on the
// subnormal grid), intervals across zero, every degree.
TEST(FitLanes, SlopesMatchTheDerivativeCells) {
    if (!dsp::kernel_tier_supported(dsp::KernelTier::Avx2)) VELMORA_SKIP_NOT_AVAILABLE("this processor lacks AVX2");
    const double tiny = std::numeric_limits<double>::denorm_min();
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Coefficient n of channel c in form f.
    const auto coefficient = [&](int form, std::size_t c, std::size_t n) -> Enclosure {
        const double a = u(rng);
        switch (form) {
        case 0: return (n % 6 == 1 || n == 19) && c != 3 ? Enclosure{a, a + 0.01} : Enclosure{};  // sparse, one channel zero
        case 1: return n == 0 ? Enclosure{a, a} : Enclosure{};                                     // degree 0
        case 2: return {static_cast<double>(rng() % 7) * tiny * (a < 0 ? -1 : 1), 7 * tiny};       // subnormal
        case 3: return {-std::fabs(a), std::fabs(u(rng))};                                           // across zero
        case 4: return n <= 5 * c ? Enclosure{a, std::nextafter(a, 2.0)} : Enclosure{};            // degrees 0, 5, 10, 15
        default: return rng() % 3 == 0 ? Enclosure{} : Enclosure{1e150 * a, 1e150 * a + 1e135};   // large, sparse
        }
    };
    const char* names[] = {"sparse", "degree zero", "subnormal", "across zero", "every degree", "large"};
    for (int form = 0; form < 6; ++form) {
        for (int n = 0; n < 200; ++n) {
            std::array<ChannelView, 4> views{};
            for (std::size_t c = 0; c < 4; ++c) {
                for (std::size_t k = 0; k < 20; ++k) views[c].coefficients[k] = coefficient(form, c, k);
                views[c].degree = ChannelView::degree_of(views[c].coefficients);
            }
            std::array<ChannelView, 4> cells_views = views;
            std::array<Enclosure, 4> cells_slopes;
            for (std::size_t c = 0; c < 4; ++c) {
                DerivativeCells cells{};
                ChannelProducts p{cells_views[c].coefficients, cells, cells_views[c].degree};
                cells_slopes[c] = ChannelProducts::derivative(p, 1, {-0.5, 0.5});
                for (std::size_t k = 0; k < cells.size(); ++k) {
                    if (cells[k].is_set) cells_views[c].derivative[k] = cells[k].value;
                }
            }
            std::array<Enclosure, 4> slopes;
            ASSERT_TRUE(fit_lanes::slopes_avx2(views, slopes)) << names[form] << " " << n;
            ASSERT_EQ(std::memcmp(&slopes, &cells_slopes, sizeof slopes), 0) << names[form] << " " << n;
            ASSERT_EQ(std::memcmp(&views, &cells_views, sizeof views), 0) << names[form] << " " << n;
        }
    }
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
