/*
 * Checks the integrals of a waveform times kernel polynomials against a slow numerical reference,
 * along with the phase accumulator and the fraction bounds. For the reference, a piece is cut at
 * the jumps and bends of the wave, and the smooth parts are integrated with Gauss64 straight from
 * the wave's definition. Separate tests cover the points where the sine code changes formula, the
 * order of breakpoints, phase wraps in both directions, and input for which no bounds exist.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "velmora/synth/generation/sync_offset.hpp"
#include "velmora/synth/sync/precise_phase.hpp"

namespace velmora::synth {
namespace {

constexpr double pi = std::numbers::pi;

// 64-point Gauss–Legendre nodes and weights on [-1, 1], by Newton's method on P64.
struct Gauss64 {
    std::array<double, 64> x{}, w{};
    Gauss64() {
        const int n = 64;
        for (int i = 0; i < n; ++i) {
            double z = std::cos(pi * (i + 0.75) / (n + 0.5)), dp = 0.0;
            for (int it = 0; it < 100; ++it) {
                double p0 = 1.0, p1 = z;
                // The recurrence leaves P64 in p1 and P63 in p0, and the derivative formula below
                // needs both. The roots lie inside (−1, 1), so its divisor z² − 1 is not zero.
                for (int k = 2; k <= n; ++k) {
                    const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
                    p0 = p1;
                    p1 = p2;
                }
                dp = n * (z * p1 - p0) / (z * z - 1.0);
                const double dz = p1 / dp;
                z -= dz;
                if (std::abs(dz) < 1e-17) break;
            }
            x[static_cast<std::size_t>(i)] = z;
            w[static_cast<std::size_t>(i)] = 2.0 / ((1.0 - z * z) * dp * dp);
        }
    }
};

double wave(std::uint8_t shape, double phase, double width) {
    double w = std::fmod(phase, 1.0);
    // fmod keeps the sign of its input, so a phase of −0.25 needs one cycle added to become 0.75.
    if (w < 0.0) w += 1.0;
    switch (shape) {
        case 0: return std::sin(2.0 * pi * w);
        case 1: return 2.0 * w - 1.0;
        case 2: return w < width ? 1.0 : -1.0;
        default: return 1.0 - 4.0 * std::abs(w - 0.5);
    }
}

double cubic(const std::array<double, 4>& k, double t) { return k[0] + t * (k[1] + t * (k[2] + t * k[3])); }

// The integral over one piece, split wherever the wave jumps or bends and each part taken by
// the 64-point rule.
std::array<double, 4> reference(const SyncPiece& piece, double offset, std::uint8_t shape, double width,
                                const KernelCubics& kernel) {
    // Static, so the roots are computed once and reused by the thousands of calls.
    static const Gauss64 g;
    std::vector<double> cuts{piece.begin, piece.end};
    const double w0 = piece.phase + offset;
    const double w1 = w0 + piece.rate * (piece.end - piece.begin);
    for (double m = std::floor(std::min(w0, w1)) - 1.0; m <= std::max(w0, w1) + 1.0; m += 1.0) {
        // 0 is the wrap, width the pulse edge and 0.5 the bend of the triangle. All three are
        // tried whatever the shape: a cut the wave does not need leaves the integral unchanged,
        // and two equal cuts enclose an empty part.
        for (double h : {0.0, width, 0.5}) {
            // Solves w0 + rate · (t − begin) = m + h for t. At rate 0 the result is infinite or
            // NaN and fails the range test, so no cut is added.
            const double t = piece.begin + (m + h - w0) / piece.rate;
            if (t > piece.begin && t < piece.end) cuts.push_back(t);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    std::array<double, 4> out{};
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
        // Maps the nodes from [−1, 1] onto this part, and half is also the factor that scales the
        // weights.
        const double mid = (cuts[c] + cuts[c + 1]) / 2.0, half = (cuts[c + 1] - cuts[c]) / 2.0;
        for (std::size_t i = 0; i < 64; ++i) {
            const double t = mid + half * g.x[i];
            const double v = wave(shape, w0 + piece.rate * (t - piece.begin), width);
            for (std::size_t j = 0; j < 4; ++j) out[j] += half * g.w[i] * v * cubic(kernel.k[j], t);
        }
    }
    return out;
}

TEST(SyncWaveLaw, IntegralsMatchTheGaussReferenceOnRandomPieces) {
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> unit(0.0, 1.0), coefficient(-2.0, 2.0);
    int checked = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        const auto shape = static_cast<std::uint8_t>(trial % 4);
        const double width = 0.05 + 0.9 * unit(rng);
        const double offset = unit(rng);
        KernelCubics kernel;
        for (auto& k : kernel.k) {
            for (double& c : k) c = coefficient(rng);
        }
        SyncPieces pieces;
        pieces.count = 1 + trial % 2;
        double t = -1.0 + unit(rng);
        for (std::uint64_t p = 0; p < pieces.count; ++p) {
            // A piece spans less than half a cycle, as within one output sample.
            const double length = 0.05 + 0.2 * unit(rng);
            // Phases run from −1 to 2 and rates from −0.6 to 1.4, so wraps and backward motion
            // both occur. The second piece starts where the first ends.
            pieces.pieces[p] = {t, t + length, 3.0 * unit(rng) - 1.0, (unit(rng) - 0.3) * 2.0};
            t += length;
        }
        const std::array<double, 4> got = SyncWaveLaw::evaluate(width, offset, shape, pieces, kernel);
        std::array<double, 4> want{};
        for (std::uint64_t p = 0; p < pieces.count; ++p) {
            const std::array<double, 4> part = reference(pieces.pieces[p], offset, shape, width, kernel);
            for (std::size_t j = 0; j < 4; ++j) want[j] += part[j];
        }
        for (std::size_t j = 0; j < 4; ++j) {
            const double scale = std::max(1.0, std::abs(want[j]));
            ASSERT_NEAR(got[j], want[j], 1e-12 * scale) << "trial " << trial << " shape " << int(shape) << " K" << j;
        }
        // The linear weight is the cubic with only its first two terms.
        KernelCubics linear;
        linear.k[0] = {kernel.k[0][0], kernel.k[0][1], 0.0, 0.0};
        const double line = SyncWaveLaw::integrate_linear(width, offset, shape, pieces, kernel.k[0][0], kernel.k[0][1]);
        ASSERT_NEAR(line, SyncWaveLaw::evaluate(width, offset, shape, pieces, linear)[0], 1e-12 * std::max(1.0, std::abs(line)));
        ++checked;
    }
    EXPECT_EQ(checked, 2000);
    // Without pieces the result is −0.0, which compares equal to 0.0, hence the check of the sign
    // bit.
    EXPECT_TRUE(std::signbit(SyncWaveLaw::integrate_linear(0.5, 0.0, 1, SyncPieces{}, 1.0, 1.0)));
}

TEST(SyncWaveLaw, SineSeriesMeetTheClosedFormsAtTheirSwitchPoints) {
    KernelCubics kernel;
    kernel.k[0] = {0.3, -1.2, 0.7, 2.1};
    kernel.k[1] = {1.0, 0.0, 0.0, 0.0};
    kernel.k[2] = {0.0, 1.0, 0.0, 0.0};
    kernel.k[3] = {0.0, 0.0, 0.0, 1.0};
    for (double omega : {0.125, 0.5}) {
        // ω = 2π·r·h with h = 0.5: a rate just below and at the switch.
        const double at = omega / pi;
        // Rates one double apart have practically the same integral, so a larger gap means that
        // the two formulas disagree. For ω = 0.125 the switch lies at a rate of about 0.0398.
        const double below = std::nextafter(at, 0.0);
        const auto a = SyncWaveLaw::sine_moments(0.0, 1.0, 0.2, at, kernel);
        const auto b = SyncWaveLaw::sine_moments(0.0, 1.0, 0.2, below, kernel);
        for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(a[j], b[j], 1e-15 * std::max(1.0, std::abs(a[j]))) << omega << " K" << j;
    }
}

TEST(SyncWaveLaw, BreakpointsSplitAtCrossingsInOrder) {
    const SyncPiece piece{0.0, 1.0, 0.0, 1.5};
    const Breakpoints saw = SyncWaveLaw::breakpoints(0.5, 1, piece, 0.8);
    ASSERT_EQ(saw.count, 3u);
    // The phase starts at 0.8 and reaches the wrap at 1 after 0.2 / 1.5, about 0.133. The count
    // includes both ends of the piece, so a piece without crossings gives 2, as with the zero rate
    // and the sine below.
    EXPECT_DOUBLE_EQ(saw.times[1], 0.2 / 1.5);
    const Breakpoints pulse = SyncWaveLaw::breakpoints(0.3, 2, piece, 0.8);
    ASSERT_EQ(pulse.count, 4u);  // the wrap at 1 and the edge at 1.3
    EXPECT_TRUE(std::is_sorted(pulse.times.begin(), pulse.times.begin() + 4));
    EXPECT_EQ(SyncWaveLaw::breakpoints(0.3, 2, {0.0, 1.0, 0.0, 0.0}, 0.8).count, 2u);
    EXPECT_EQ(SyncWaveLaw::breakpoints(0.3, 0, piece, 0.8).count, 2u);
}

TEST(PrecisePhase, NoDriftAndOneWrapOnThePeriod) {
    PrecisePhase phase{0.0, 0.0, 1.0};
    const double step = 1.0 / 3.0 * 1e-6;
    int wraps = 0;
    for (int i = 0; i < 10'000'000; ++i) wraps += phase.accumulate(step, 1.0).wrapped ? 1 : 0;
    // 10^7 steps of a third of a millionth: 3 + 1/3 cycles.
    EXPECT_EQ(wraps, 3);
    // A single double summed ten million times would drift well past 1e-15. The low part carries
    // what high cannot hold.
    EXPECT_NEAR(phase.high + phase.low, 1.0 / 3.0, 1e-15);

    PrecisePhase exact{0.25, 0.0, 1.0};
    const PhaseStep landing = exact.accumulate(0.75, 1.0);
    EXPECT_TRUE(landing.wrapped);
    EXPECT_EQ(landing.direction, 1);
    // Landing exactly on the period counts as a wrap at the end of this step, so the next step
    // must not report it again.
    EXPECT_EQ(landing.event_time, 1.0);
    EXPECT_EQ(exact.high, 0.0);
    EXPECT_EQ(exact.low, 0.0);
    EXPECT_EQ(landing.start_fraction, 0.25);
    EXPECT_FALSE(exact.accumulate(0.1, 1.0).wrapped);

    PrecisePhase zero{0.0, 0.0, 1.0};
    const PhaseStep back = zero.accumulate(-0.25, 1.0);
    EXPECT_FALSE(back.wrapped) << "a negative step from exactly 0 reports no event";
    EXPECT_EQ(zero.high + zero.low, 0.75);

    PrecisePhase later{0.1, 0.0, 1.0};
    const PhaseStep backward = later.accumulate(-0.2, 1.0);
    EXPECT_TRUE(backward.wrapped);
    EXPECT_EQ(backward.direction, -1);
    // From 0.1 a step of −0.2 meets 0 after 0.1 / 0.2, half of the step.
    EXPECT_NEAR(backward.event_time, 0.5, 1e-15);
}

TEST(FractionSplit, LowerBoundsOrNone) {
    // rest stays at or just below 2 · (1 − 0.25) = 1.5, and share at or below 2 · 0.25 / 4 =
    // 0.125. A fraction of 1, a NaN total or a count of 0 gives no result.
    const auto bounds = FractionSplit::lower_bounds(2.0, 0.25, 4);
    ASSERT_TRUE(bounds.has_value());
    EXPECT_LE(bounds->rest, 1.5);
    EXPECT_GT(bounds->rest, 1.5 - 1e-12);
    EXPECT_LE(bounds->share, 0.125);
    EXPECT_FALSE(FractionSplit::lower_bounds(2.0, 1.0, 4).has_value());
    EXPECT_FALSE(FractionSplit::lower_bounds(std::nan(""), 0.5, 4).has_value());
    EXPECT_FALSE(FractionSplit::lower_bounds(2.0, 0.5, 0).has_value());
}

}  // namespace
}  // namespace velmora::synth
