/*
 * Tests the expansion of four polynomial channels into 20-term series of enclosures around a
 * position inside one of 32 pieces. A fixture draws random coefficients from a seed, and the tests
 * check the refused arguments, the exact zeros past a channel's degree, the agreement with direct
 * evaluation, and the panel built from two fractions. A last test, repeated for each tier,
 * requires the packed and the term-by-term path to give the same bytes.
 */
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "tests/forced_tier.hpp"
#include "velmora/synth/phase_reconstruction/channel_expansion.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;
bool zero(Enclosure e) { return iv::is_exact_zero(e); }
bool contains(Enclosure e, double v) { return e.lower <= v && v <= e.upper; }

// Four channels of the given degrees with their own tables.
struct Fixture {
    // The coefficients and cells must stay declared before source, whose initialiser uses them and
    // runs in declaration order.
    std::array<std::array<Enclosure, 20>, 4> coefficients{};
    std::array<TriangleCells, 4> cells{};
    ChannelSource source{{ChannelProducts{coefficients[0], cells[0], 0}, ChannelProducts{coefficients[1], cells[1], 0},
                          ChannelProducts{coefficients[2], cells[2], 0}, ChannelProducts{coefficients[3], cells[3], 0}}};

    Fixture(std::array<std::size_t, 4> degrees, std::uint64_t seed, bool packed) {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (std::size_t c = 0; c < 4; ++c) {
            for (std::size_t n = 0; n <= degrees[c]; ++n) {
                const double v = u(rng);
                // Each coefficient is an enclosure one step wide, from v to the next double above
                // it. Being wider than a point, it cannot pass for an exact zero, which the tests
                // on trailing zeros rely on. Equal seeds and degrees draw the same values in the
                // same order.
                coefficients[c][n] = {v, std::nextafter(v, 2.0)};
            }
            source.channels[c].degree = degrees[c];
        }
        source.packed = packed ? 1 : 0;
    }
};

TEST(ChannelExpansion, EdgeCases) {
    // Piece indices run from 0 to 31: the far end of piece 31 lies at 0.5, and index 32 is
    // refused.
    const auto end = piece_position(31, 1.0, 1.0);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(contains(*end, 0.5));
    EXPECT_LT(end->upper - end->lower, 1e-15);
    EXPECT_FALSE(piece_position(32, 0.0, 1.0).has_value());

    Fixture f({5, 0, 3, 0}, 1, false);
    // The last number in these calls is the half width, and 0.0 is refused where 0.05 with the
    // same other arguments is accepted.
    EXPECT_FALSE(expansion::channel_pair_series(f.source, 3, 0.1, 0.2, 0.0, true).has_value());
    EXPECT_FALSE(expansion::channel_pair_series_by_terms(f.source, 3, 0.1, 0.2, 0.0).has_value());
    EXPECT_FALSE(expansion::channel_pair_values(f.source.channels[0], f.source.channels[1], 3, 0.1, 0.2, 0.0).has_value());
    EXPECT_TRUE(expansion::channel_pair_values(f.source.channels[0], f.source.channels[1], 3, 0.1, 0.2, 0.05).has_value());
    EXPECT_FALSE(expansion::second_channel_value(f.source.channels[0], f.source.channels[1], 32, 0.1, 0.2).has_value());

    const Enclosure e = *piece_position(7, 0.5, 0.5);
    const Enclosure step = piece_half_width(0.5);
    // Degree 0 by terms: the stored constant, then zeros.
    const Series20 flat = expansion::expand_by_terms(f.source.channels[1], e, step);
    EXPECT_EQ(flat[0], f.coefficients[1][0]);
    for (std::size_t k = 1; k < 20; ++k) EXPECT_TRUE(zero(flat[k])) << k;
    // Degree 5: exact zeros from S_6 on.
    const Series20 five = expansion::expand_by_terms(f.source.channels[0], e, step);
    for (std::size_t k = 0; k < 20; ++k) EXPECT_EQ(zero(five[k]), k > 5) << k;
    // F = [0, 0]: only S_0.
    const Series20 still = expansion::expand_at(f.source.channels[2], e, piece_half_width(0.0), false);
    EXPECT_FALSE(zero(still[0]));
    for (std::size_t k = 1; k < 20; ++k) EXPECT_TRUE(zero(still[k])) << k;
    // S(u) = p(E + F·u): at u = 0.5 the series matches the polynomial at the shifted point.
    const double at = 0.5 * (e.lower + e.upper) + 0.5 * (0.5 / 32.0);
    double series = 0.0, poly = 0.0;
    // Horner's scheme from the highest term down: 20 series terms on one side, the 6 coefficients
    // of degree 5 on the other. Taking the lower ends is enough here, as the enclosures are far
    // narrower than the tolerance of 1e-12.
    for (std::size_t k = 20; k-- > 0;) series = series * 0.5 + five[k].lower;
    for (std::size_t k = 6; k-- > 0;) poly = poly * at + f.coefficients[0][k].lower;
    EXPECT_NEAR(series, poly, 1e-12);
    const auto record = expansion::record_channel_values(f.source, 7, 0.5, 0.5);
    ASSERT_TRUE(record.has_value());
    // Channel 3 has degree 0, so its value is the stored constant at any position.
    EXPECT_EQ(record->second, f.coefficients[3][0]);
}

TEST(AmplitudePanel, BuildAndReasons) {
    Fixture f({4, 3, 2, 1}, 2, true);
    const std::array<Enclosure, 8> w{{{1, 1}, {2, 2}}};
    // Each failing row breaks one rule. The fractions must rise strictly and stay within 0 to 1.
    // The smallest positive double passes that test against 0.0, but half of it rounds to 0, so
    // the half width is what fails.
    const struct {
        std::uint64_t panel;
        double x, b;
        std::optional<AmplitudePanelFailure> failure;
    } cases[] = {{32, 0.2, 0.6, AmplitudePanelFailure::PanelIndex}, {3, 0.4, 0.4, AmplitudePanelFailure::Fractions},
                 {3, 0.6, 0.2, AmplitudePanelFailure::Fractions},   {3, -0.1, 0.2, AmplitudePanelFailure::Fractions},
                 {3, 0.2, 1.1, AmplitudePanelFailure::Fractions},   {3, 0.0, 4.9406564584124654e-324, AmplitudePanelFailure::HalfWidth},
                 {3, 0.2, 0.6, std::nullopt}};
    for (const auto& c : cases) {
        const auto p = AmplitudePanel::build(f.source, c.panel, c.x, c.b, w);
        if (c.failure) {
            ASSERT_FALSE(p.has_value()) << c.x << " " << c.b;
            EXPECT_EQ(p.error(), *c.failure) << c.x << " " << c.b;
            continue;
        }
        ASSERT_TRUE(p.has_value());
        // For 0.2 and 0.6 the midpoint is 0.4 and the half width 0.2, so the ends map to (0.2 -
        // 0.4) / 0.2 = -1 and to 1. They are enclosures because the division rounds.
        EXPECT_DOUBLE_EQ(p->midpoint, 0.4);
        EXPECT_DOUBLE_EQ(p->half_width, 0.2);
        EXPECT_TRUE(contains(p->lower_u, -1.0));
        EXPECT_TRUE(contains(p->upper_u, 1.0));
        EXPECT_EQ(p->weights, w);
        EXPECT_EQ(p->packed, 1);
        EXPECT_EQ(p->panel, 3u);
    }
}

using ExpansionTier = velmora::synth::testing::ForcedTierTest;

// The fill path and the term path give the same series.
TEST_P(ExpansionTier, PackedEqualsTerms) {
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int n = 0; n < 500; ++n) {
        const std::array<std::size_t, 4> degrees{static_cast<std::size_t>(n % 20), static_cast<std::size_t>((n / 3) % 20),
                                                 static_cast<std::size_t>((n / 7) % 20), static_cast<std::size_t>(n % 2)};
        // Both fixtures share degrees and seed, so they differ in the packed flag alone.
        Fixture a(degrees, static_cast<std::uint64_t>(n), true), b(degrees, static_cast<std::uint64_t>(n), false);
        double x = u(rng), y = u(rng);
        if (x > y) std::swap(x, y);
        // The added 1e-3 keeps the half width above 0 even when x and y nearly meet; for 0.2 and
        // 0.6 it is 0.201.
        const double c = (y - x) * 0.5 + 1e-3;
        const auto packed = expansion::panel_channel_series(a.source, static_cast<std::uint64_t>(n % 32), x, y, c, true);
        const auto terms = expansion::panel_channel_series(b.source, static_cast<std::uint64_t>(n % 32), x, y, c, false);
        ASSERT_EQ(packed.has_value(), terms.has_value()) << n;
        if (packed) {
            // A byte comparison is stricter than ==: a zero of the other sign would fail it.
            ASSERT_EQ(std::memcmp(&*packed, &*terms, sizeof *packed), 0) << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachTier, ExpansionTier, velmora::synth::testing::every_tier, velmora::synth::testing::tier_name);

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
