/*
 * Checks how a window of 20 control samples becomes polynomial channels with interval
 * coefficients, and how those polynomials are evaluated over intervals. A window goes through
 * CardinalTrajectory::build, which can refuse it, and then ControlChannels::read, which gives the
 * coefficients, derivative, degree and error of the channels. ChannelProducts evaluates one
 * channel and caches its coefficient products in cells that are written once, so a table belongs
 * to one polynomial. The last suites require the same bits from the table sweep and the term path,
 * and from a forced kernel tier and the portable one.
 */
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "tests/forced_tier.hpp"
#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/synth/phase_reconstruction/control_channels.hpp"
#include "velmora/testing/alloc_counter.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace iv = dsp::interval;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool zero(Enclosure e) { return iv::is_exact_zero(e); }
bool contains(Enclosure e, double v) { return e.lower <= v && v <= e.upper; }
// Comparing bits tells -0.0 from 0.0, which == does not.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Every channel constant: phase 0.25 cycles, no offset, amplitude 0.8, position 0.25, 440 Hz.
PhaseWindow steady_window() {
    PhaseWindow w;
    for (auto& row : w.rows) row = {0.25, 0.0, 0.8, 0.25, 440.0};
    return w;
}

PhaseWindow linear_window(double increment) {
    PhaseWindow w = steady_window();
    w.linear = 1;
    w.increment = increment;
    // Row 9 holds 0.1, but u = 0 lies half a row later, between rows 9 and 10, so an increment of
    // 0.01 gives a centre phase of 0.105.
    for (std::size_t i = 0; i < 20; ++i) w.rows[i][window_channel::phase] = 0.1 + increment * (static_cast<double>(i) - 9.0);
    return w;
}

std::optional<ControlChannels> channels_of(const PhaseWindow& w) {
    const auto t = CardinalTrajectory::build(w);
    if (!t) return std::nullopt;
    return ControlChannels::read(*t);
}

std::size_t non_zero(const ChannelView& v) {
    std::size_t n = 0;
    for (const Enclosure& e : v.coefficients) n += !zero(e);
    return n;
}

TEST(CardinalTrajectory, EdgeCases) {
    // A linear phase with every other channel constant: two phase coefficients, degree 1.
    const PhaseWindow lin = linear_window(0.01);
    const auto t = CardinalTrajectory::build(lin);
    ASSERT_TRUE(t.has_value());
    // The flags follow the row order: phase, phase offset, amplitude, position, frequency.
    EXPECT_EQ(t->constant, (std::array<bool, 5>{false, true, true, true, true}));
    EXPECT_EQ(t->amplitude_radius, 0.0);
    EXPECT_GT(t->phase_radius, 0.0);
    EXPECT_LT(t->phase_radius, 1e-15);
    const auto c = ControlChannels::read(*t);
    ASSERT_TRUE(c.has_value());
    const ChannelView& phase = c->views[control_channel::phase];
    EXPECT_EQ(phase.degree, 1u);
    EXPECT_EQ(non_zero(phase), 2u);
    // The slope is the window's increment itself as a zero-width interval, with no fitting error.
    EXPECT_EQ(phase.coefficients[1], (Enclosure{0.01, 0.01}));
    EXPECT_NEAR(phase.coefficients[0].lower, 0.105, 1e-15);
    EXPECT_EQ(phase.derivative[0], iv::mul(phase.coefficients[1], {1.0, 1.0}));
    for (std::size_t ch : {control_channel::amplitude, control_channel::frequency, control_channel::position}) {
        EXPECT_EQ(c->views[ch].degree, 0u) << ch;
        EXPECT_EQ(non_zero(c->views[ch]), 1u) << ch;
        EXPECT_TRUE(zero(c->errors[ch])) << ch;
    }
    EXPECT_EQ(c->views[control_channel::frequency].coefficients[0], (Enclosure{440.0, 440.0}));

    // Zeros of both signs compare equal: constant, and the polynomial is row 0's sample alone.
    PhaseWindow signed_zero = steady_window();
    for (std::size_t i = 0; i < 20; ++i) signed_zero.rows[i][window_channel::amplitude] = i % 3 == 0 ? -0.0 : 0.0;
    EXPECT_TRUE(CardinalPolynomial::is_constant_channel(signed_zero, window_channel::amplitude));
    const auto z = channels_of(signed_zero);
    ASSERT_TRUE(z.has_value());
    const ChannelView& amp = z->views[control_channel::amplitude];
    EXPECT_EQ(bits(amp.coefficients[0].lower), bits(-0.0));
    EXPECT_EQ(non_zero(amp), 0u);
    EXPECT_EQ(amp.degree, 0u);

    // A NaN row-0 sample is not constant, and the window fails.
    PhaseWindow bad = steady_window();
    bad.rows[0][window_channel::position] = nan;
    EXPECT_FALSE(CardinalPolynomial::is_constant_channel(bad, window_channel::position));
    EXPECT_FALSE(CardinalTrajectory::build(bad).has_value());
    PhaseWindow bad_increment = linear_window(0.01);
    bad_increment.increment = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(CardinalTrajectory::build(bad_increment).has_value());
    PhaseWindow late_nan = steady_window();
    // A NaN far from row 0 has to be caught as well, not just one in the sample the others are
    // compared with.
    late_nan.rows[17][window_channel::frequency] = nan;
    EXPECT_FALSE(CardinalTrajectory::build(late_nan).has_value());

    // Finite samples whose interpolant's radius overflows.
    PhaseWindow huge = steady_window();
    for (std::size_t i = 0; i < 20; ++i) huge.rows[i][window_channel::frequency] = i % 2 == 0 ? DBL_MAX : -DBL_MAX;
    EXPECT_FALSE(CardinalTrajectory::build(huge).has_value());

    // An offset of the binary64 2π adds one cycle.
    PhaseWindow turned = steady_window();
    for (auto& row : turned.rows) row[window_channel::phase_offset] = 6.283185307179586;
    const auto tc = channels_of(turned);
    ASSERT_TRUE(tc.has_value());
    const Enclosure c0 = tc->views[control_channel::phase].coefficients[0];
    // 0.25 plus one turn is 1.25. The double nearest 2π is not 2π itself, so the check is
    // containment in a very narrow interval and not equality.
    EXPECT_TRUE(contains(c0, 1.25));
    EXPECT_LT(c0.upper - c0.lower, 1e-15);

    // A smooth window: every channel follows a cubic, which the 20-point fit reproduces.
    PhaseWindow cubic = steady_window();
    const auto f = [](double u) { return 0.3 + u * (0.2 + u * (-0.05 + u * 0.01)); };
    for (std::size_t i = 0; i < 20; ++i) cubic.rows[i][window_channel::amplitude] = f(static_cast<double>(i) - 9.5);
    const auto cc = channels_of(cubic);
    ASSERT_TRUE(cc.has_value());
    const ChannelView& a = cc->views[control_channel::amplitude];
    const std::array<double, 4> want{0.3, 0.2, -0.05, 0.01};
    for (std::size_t n = 0; n < 4; ++n) EXPECT_NEAR(a.coefficients[n].lower, want[n], 1e-9) << n;
    // Coefficients above the cubic are rounding residue near zero but need not be exact zeros, so
    // the degree is only bounded from below.
    EXPECT_LT(std::abs(a.coefficients[10].upper), 1e-9);
    EXPECT_GE(a.degree, 3u);
}

TEST(ChannelView, DegreeCountsNanAsNonZero) {
    // The degree is the highest index whose enclosure is not exactly zero, and 0 when there is
    // none. A NaN has to count, or an invalid coefficient would be cut off and the rest evaluated
    // as if it were the whole polynomial; [-0.0, 1e-300] counts through its upper bound.
    std::array<Enclosure, 20> c{};
    EXPECT_EQ(ChannelView::degree_of(c), 0u);
    c[0] = {1.0, 1.0};
    EXPECT_EQ(ChannelView::degree_of(c), 0u);
    c[7] = {nan, nan};
    EXPECT_EQ(ChannelView::degree_of(c), 7u);
    c[19] = {-0.0, 1e-300};
    EXPECT_EQ(ChannelView::degree_of(c), 19u);
}

std::array<Enclosure, 20> random_coefficients(std::mt19937_64& rng, std::size_t degree, bool sparse = false) {
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::array<Enclosure, 20> c{};
    for (std::size_t n = 0; n <= degree; ++n) {
        if (sparse && n % 2 == 1) continue;
        const double a = u(rng);
        c[n] = {a, std::nextafter(a, 10.0)};
    }
    return c;
}

TEST(ChannelProducts, EdgeCases) {
    std::mt19937_64 rng(3);
    const auto c = random_coefficients(rng, 6);
    {  // term(k = degree) is cell (k, k) = C(k, k)·c_k, whatever x is.
        TriangleCells cells{};
        ChannelProducts p{c, cells, 6};
        // term(p, k, x) sums C(n, k)·c_n·x^(n - k) over n from k to the degree. At k = 6 only n =
        // 6 is left, with x^0, and k = 7 has nothing to sum.
        EXPECT_EQ(ChannelProducts::term(p, 6, {0.2, 0.3}), iv::mul(c[6], {1.0, 1.0}));
        EXPECT_TRUE(zero(ChannelProducts::term(p, 7, {0.2, 0.3})));
    }
    {  // fill at [0, 0] gives the coefficients, zeros above the degree.
        TriangleCells cells{};
        ChannelProducts p{c, cells, 6};
        const auto f = ChannelProducts::fill(p, {0.0, 0.0}, false);
        for (std::size_t k = 0; k < 20; ++k) EXPECT_EQ(f[k], k <= 6 ? iv::mul(c[k], {1.0, 1.0}) : Enclosure{}) << k;
    }
    {  // A sparse polynomial stays exactly sparse.
        const auto s = random_coefficients(rng, 8, true);
        TriangleCells cells{};
        ChannelProducts p{s, cells, 8};
        ChannelProducts::fill(p, {0.1, 0.2}, false);
        for (std::size_t n = 0; n <= 8; ++n) {
            for (std::size_t k = 0; k <= n; ++k) {
                // Row n of the triangle starts at n(n + 1)/2, so n = 2, k = 1 is cell 4.
                const ProductCell& cell = cells[k + n * (n + 1) / 2];
                ASSERT_TRUE(cell.is_set) << n << " " << k;
                if (n % 2 == 1) {
                    EXPECT_EQ(bits(cell.value.lower), 0u) << n << " " << k;
                    EXPECT_EQ(bits(cell.value.upper), 0u) << n << " " << k;
                }
            }
        }
    }
    {  // The derivative of a degree-0 channel, and value and derivative against the plain sums.
        DerivativeCells d{};
        // Degree 0 is passed although c runs to 6, so the coefficients above the stated degree
        // must be ignored.
        ChannelProducts flat{c, d, 0};
        EXPECT_TRUE(zero(ChannelProducts::derivative(flat, 1, {-0.5, 0.5})));
        ValueCells v{};
        DerivativeCells dv{};
        ChannelProducts pv{c, v, 6}, pd{c, dv, 6};
        double value = 0.0, slope = 0.0;
        // n runs from 6 down to 0, and in the next loop down to 1: Horner's scheme on the lower
        // bounds, for the sums of c_n·x^n and n·c_n·x^(n - 1).
        for (std::size_t n = 7; n-- > 0;) value = value * 0.3 + c[n].lower;
        for (std::size_t n = 7; n-- > 1;) slope = slope * 0.3 + static_cast<double>(n) * c[n].lower;
        EXPECT_NEAR(ChannelProducts::value(pv, 0, {0.3, 0.3}).lower, value, 1e-12);
        EXPECT_NEAR(ChannelProducts::derivative(pd, 1, {0.3, 0.3}).lower, slope, 1e-12);
        // The cells were filled at x = 0.3 and serve here at 0, because they hold coefficient
        // products, which do not depend on x. At 0 just the constant one is left.
        EXPECT_EQ(ChannelProducts::value(pv, 0, {0.0, 0.0}), v[0].value);
    }
    // Panel 31 over its whole width is u in [0.46875, 0.5].
    const auto last = ChannelProducts::panel_range(31, 0.0, 1.0);
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(contains(*last, 0.46875) && contains(*last, 0.5));
    EXPECT_NEAR(last->lower, 0.46875, 1e-15);
    EXPECT_NEAR(last->upper, 0.5, 1e-15);
    const struct {
        std::uint64_t panel;
        double begin, end;
    } refused[] = {{32, 0.0, 1.0}, {0, -0.1, 1.0}, {0, 0.6, 0.5}, {3, 0.0, 1.5}, {3, nan, 1.0}};
    for (const auto& r : refused) {
        EXPECT_FALSE(ChannelProducts::panel_range(r.panel, r.begin, r.end).has_value()) << r.panel << " " << r.begin << " " << r.end;
    }
    const auto steady = channels_of(steady_window());
    ASSERT_TRUE(steady.has_value());
    ValueCells amp{};
    const auto a = ChannelProducts::amplitude_over_panel(*steady, amp, 5, 0.0, 1.0);
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(contains(*a, 0.8));
    EXPECT_TRUE(amp[0].is_set);
}

TEST(ChannelProductsDeathTest, SecondCellWriteStops) {
    ProductCell cell;
    cell.set({1.0, 1.0});
    // The same value again is refused too: the second write is the error, not a conflict of
    // values.
    EXPECT_DEATH(cell.set({1.0, 1.0}), "a product cell is written once");
    const std::array<Enclosure, 20> c{};
    TriangleCells cells{};
    ChannelProducts p{c, cells, 20};
    EXPECT_DEATH(ChannelProducts::term(p, 0, {0.0, 0.0}), "channel degree");
}

TEST(ValidatedControls, PrefillsDerivativesAndAmplitudeValues) {
    PhaseWindow w = steady_window();
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& row : w.rows) row[window_channel::amplitude] = 0.5 + 0.1 * u(rng);
    const auto c = channels_of(w);
    ASSERT_TRUE(c.has_value());
    ValueCells amp{};
    ASSERT_TRUE(ChannelProducts::amplitude_over_panel(*c, amp, 0, 0.0, 0.5).has_value());
    static ValidatedControls v;
    ValidatedControls::build(v, *c, amp);
    const ChannelView& view = c->views[control_channel::amplitude];
    ASSERT_GT(view.degree, 10u);
    for (std::size_t n = 0; n <= view.degree; ++n) {
        // Value cells are indexed by n alone, while the full table puts k = 0 of row n at n(n +
        // 1)/2; for n = 3 that is amp[3] and table cell 6.
        const ProductCell& value = v.tables[control_channel::amplitude][n * (n + 1) / 2];
        EXPECT_TRUE(value.is_set) << n;
        EXPECT_EQ(value.value, amp[n].value) << n;
        if (n >= 1) {
            // The cell for k = 1 holds C(n, 1)·c_n = n·c_n, which is the derivative's coefficient
            // at n - 1.
            const ProductCell& d = v.tables[control_channel::amplitude][1 + n * (n + 1) / 2];
            EXPECT_TRUE(d.is_set);
            EXPECT_EQ(d.value, view.derivative[n - 1]);
        }
    }
    // Only the k = 0 and k = 1 cells are compared above as filled ahead; this one, k = 2, must
    // still be open for its single write.
    EXPECT_FALSE(v.tables[control_channel::amplitude][2 + 2 * 3 / 2].is_set);  // cell (2, 2)
    EXPECT_FALSE(v.tables[control_channel::phase][1].is_set);                     // degree 0: nothing
}

// Reading a window never touches the heap.
TEST(ControlChannels, BuildAndReadNeverAllocate) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    PhaseWindow w = steady_window();
    const velmora::testing::AllocationCounter counter;
    std::size_t read = 0;
    for (int n = 0; n < 10000; ++n) {
        // One sample changes per pass; n = 27 writes row 7, channel 2. Since 5 divides 20, a row
        // is paired with the same channel throughout.
        w.rows[n % 20][n % 5] = u(rng);
        const auto t = CardinalTrajectory::build(w);
        if (t && ControlChannels::read(*t)) ++read;
    }
    EXPECT_EQ(counter.allocations(), 0u);
    // All windows have to be accepted, or passes that stopped early would make the zero allocation
    // count say less.
    EXPECT_EQ(read, 10000u);
}

using ChannelFillTier = velmora::synth::testing::ForcedTierTest;

// The table sweep gives the term path's bits, whichever Horner kernel the tier selects.
TEST_P(ChannelFillTier, SweepEqualsTerms) {
    std::mt19937_64 rng(21);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    for (int n = 0; n < 2000; ++n) {
        const std::size_t degree = static_cast<std::size_t>(n % 20);
        const auto c = random_coefficients(rng, degree, n % 3 == 0);
        const double a = u(rng);
        const Enclosure x = n % 7 == 0 ? Enclosure{} : Enclosure{a, a + (n % 2 == 0 ? 0.0 : 0.01)};
        TriangleCells ca{}, cb{};
        // The degree is taken from the coefficients because a sparse draw can end lower than
        // asked: n = 9 asks for 9, skips it as odd and gets 8. The two paths have separate tables,
        // so neither can reuse products the other has stored.
        ChannelProducts pa{c, ca, ChannelView::degree_of(c)}, pb{c, cb, ChannelView::degree_of(c)};
        const auto sweep = ChannelProducts::fill(pa, x, true);
        const auto terms = ChannelProducts::fill(pb, x, false);
        ASSERT_EQ(std::memcmp(&sweep, &terms, sizeof sweep), 0) << n;
    }
}

using ChannelReadTier = velmora::synth::testing::ForcedTierTest;

// The channel accumulation takes the tier's packed kernel and gives the portable bits.
TEST_P(ChannelReadTier, ReadGivesThePortableBits) {
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n = 0; n < 200; ++n) {
        PhaseWindow w;
        for (auto& row : w.rows)
            for (double& s : row) s = u(rng);
        // The first read runs under the tier being tested. The portable tier is then switched in
        // for the second read, and the tested one is restored before the assertions, so a failure
        // does not leave the portable kernel active and the next pass starts on the right tier.
        const auto tier = channels_of(w);
        velmora::base::force_kernel_tier(velmora::dsp::KernelTier::Portable);
        const auto portable = channels_of(w);
        velmora::base::force_kernel_tier(GetParam());
        ASSERT_TRUE(tier.has_value() && portable.has_value());
        ASSERT_EQ(std::memcmp(&*tier, &*portable, sizeof(ControlChannels)), 0) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(EachTier, ChannelFillTier, velmora::synth::testing::every_tier, velmora::synth::testing::tier_name);
INSTANTIATE_TEST_SUITE_P(EachTier, ChannelReadTier, velmora::synth::testing::forced_tiers, velmora::synth::testing::tier_name);

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
