/*
 * Checks interval bounds on phase, frequency, position and amplitude, taken first from a window of
 * 20 rows and then from channel coefficients over part of a panel. The expected values come from
 * closed formulas that the bounds must hold. Several tests also cap the width, so bounds that are
 * merely very wide fail as well. The last test covers an error radius that is built from such
 * bounds and must be rounded upward.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/synth/wavetable/piece_ranges.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

// Both ends count as inside, and a NaN bound makes the result false.
bool contains(Enclosure e, double v) { return e.lower <= v && v <= e.upper; }

// Row r at position r − 9: a moving phase, a constant offset, and three curved channels.
PhaseWindow curved_window(bool linear) {
    PhaseWindow w;
    w.linear = linear ? 1 : 0;
    w.increment = 0.01;
    for (std::size_t r = 0; r < 20; ++r) {
        const double t = static_cast<double>(r) - 9.0;
        // Row 9 is t = 0 and gives {0.3, 0.5, 0.8, 0.25, 440}. The phase step of 0.01 per row
        // equals w.increment, so the linear and the curved form describe the same phase.
        w.rows[r] = {0.3 + 0.01 * t, 0.5, 0.8 + 0.01 * std::sin(t), 0.25 + 0.001 * t * t, 440.0 + t};
    }
    return w;
}

TEST(WindowRanges, LinearConstantWindowSkipsTheBasis) {
    PhaseWindow w = curved_window(true);
    // Row 9 becomes 2.1 and serves as the base phase, while neighbouring rows now differ by 0.07.
    // A slope of 0.01 can therefore come only from w.increment.
    for (auto& row : w.rows) row = {row[0] * 7.0, 0.5, 0.8, 0.25, 440.0};  // the phase column is ignored
    const TrajectoryRanges r = WindowRanges::enclose_range(w, {0.25, 0.5});
    // The offset column is in radians and the phase in turns, hence the division by 2π.
    const double base = w.rows[9][0] + 0.5 / 6.283185307179586;
    EXPECT_TRUE(contains(r.phase, base + 0.25 * 0.01) && contains(r.phase, base + 0.5 * 0.01));
    // The true range is 0.25 · 0.01 = 0.0025 wide, and the rest is room for rounding.
    EXPECT_LT(r.phase.upper - r.phase.lower, 0.0025 + 1e-14);
    EXPECT_TRUE(contains(r.phase_rate, 0.01));
    EXPECT_LT(r.phase_rate.upper - r.phase_rate.lower, 1e-17);
    // Equality, not containment: a constant column must come back without any outward rounding.
    EXPECT_EQ(r.amplitude, (Enclosure{0.8, 0.8}));
    EXPECT_EQ(r.frequency_rate, (Enclosure{0.0, 0.0}));
}

TEST(WindowRanges, EndsOfTheIntervalHoldTheRowValues) {
    for (bool linear : {false, true}) {
        const PhaseWindow w = curved_window(linear);
        for (std::size_t row : {9u, 10u}) {
            const double x = static_cast<double>(row) - 9.0;
            // A piece of zero width leaves only evaluation error in the result, which is what the
            // 1e-9 limit below measures.
            const TrajectoryRanges r = WindowRanges::enclose_range(w, {x, x});
            const double phase = w.rows[row][0] + w.rows[row][1] / 6.283185307179586;
            EXPECT_TRUE(contains(r.phase, linear ? w.rows[9][0] + x * 0.01 + 0.5 / 6.283185307179586 : phase)) << row;
            EXPECT_TRUE(contains(r.amplitude, w.rows[row][2])) << row;
            EXPECT_TRUE(contains(r.position, w.rows[row][3])) << row;
            EXPECT_TRUE(contains(r.frequency, w.rows[row][4])) << row;
            // The frequency column is 440 + t, so it rises by 1 per row in both forms.
            EXPECT_TRUE(contains(r.frequency_rate, 1.0)) << row;
            EXPECT_LT(r.amplitude.upper - r.amplitude.lower, 1e-9) << row;
        }
        // The range over the interval holds the values in between.
        const TrajectoryRanges r = WindowRanges::enclose_range(w, {0.0, 1.0});
        EXPECT_TRUE(contains(r.frequency, 440.0) && contains(r.frequency, 440.5) && contains(r.frequency, 441.0));
    }
}

// Channel ranges over pieces, from a constant frequency and a linear position.
struct Channels {
    // The source reads these arrays in place, so they must be declared before it, and a copied
    // Channels would still read the arrays of its original.
    std::array<std::array<Enclosure, 20>, 4> coefficients{};
    std::array<TriangleCells, 4> cells{};
    ChannelSource source{{ChannelProducts{coefficients[0], cells[0], 0}, ChannelProducts{coefficients[1], cells[1], 0},
                          ChannelProducts{coefficients[2], cells[2], 0}, ChannelProducts{coefficients[3], cells[3], 0}}};
    Channels() {
        coefficients[control_channel::amplitude][0] = {0.5, 0.5};
        coefficients[control_channel::frequency][0] = {440.0, 440.0};
        coefficients[control_channel::position][0] = {0.5, 0.5};
        coefficients[control_channel::position][1] = {0.25, 0.25};
        source.channels[control_channel::position].degree = 1;
    }
};

TEST(PieceRanges, FrequencyPositionAndAmplitudeOverPieces) {
    Channels c;
    const auto fp = frequency_position_over_piece(c.source, 16, 0.0, 1.0);
    ASSERT_TRUE(fp.has_value());
    EXPECT_EQ(fp->first, (Enclosure{440.0, 440.0}));  // the stored constant
    // u over panel 16 runs 0 .. 1/32; position 0.5 + 0.25·u.
    EXPECT_TRUE(contains(fp->second, 0.5) && contains(fp->second, 0.5 + 0.25 / 32.0));
    const auto point = frequency_position_over_piece(c.source, 16, 0.5, 0.5);
    ASSERT_TRUE(point.has_value());
    EXPECT_LT(point->second.upper - point->second.lower, 1e-15);
    EXPECT_FALSE(frequency_position_over_piece(c.source, 32, 0.0, 1.0).has_value());
    // A piece whose begin lies after its end is refused, while the equal ends 0.5 and 0.5 above
    // are accepted.
    EXPECT_FALSE(frequency_position_over_piece(c.source, 3, 0.6, 0.4).has_value());
    EXPECT_FALSE(amplitude_over_piece(c.source, 32, 0.0, 1.0).has_value());
    const auto a = amplitude_over_piece(c.source, 0, 0.0, 1.0);
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(contains(*a, 0.5));
    EXPECT_GT(a->upper, 0.5);  // no shortcut for degree 0: one outward product
    // The change reaches the source built earlier, and one infinite bound is enough to refuse the
    // piece.
    c.coefficients[control_channel::frequency][0] = {440.0, std::numeric_limits<double>::infinity()};
    EXPECT_FALSE(frequency_position_over_piece(c.source, 16, 0.0, 1.0).has_value());
}

TEST(PieceRanges, ReaderErrorRadius) {
    const ReaderErrorRadius zero = reader_error_radius(0.0, 0.0, {0.0, 0.0}, {0.0, 0.0}, 0.0, 0.0, 0.0);
    EXPECT_TRUE(zero.ok);
    // Even all-zero input gives a radius above zero, because the sums are rounded upward, here by
    // at most four of the smallest subnormals.
    EXPECT_GT(zero.radius, 0.0);
    EXPECT_LE(zero.radius, 4 * std::numeric_limits<double>::denorm_min());
    // |error|·(m + v) + |G|·v = 1e-9·3 + 0.5·2.
    const ReaderErrorRadius r = reader_error_radius(0.0, 0.0, {-1e-9, 1e-9}, {-0.5, 0.25}, 1.0, 2.0, 0.0);
    EXPECT_TRUE(r.ok);
    EXPECT_GE(r.radius, 3e-9 + 1.0);
    EXPECT_LT(r.radius, 3e-9 + 1.0 + 1e-14);
    EXPECT_FALSE(reader_error_radius(0.0, 0.0, {0.0, 0.0}, {0.0, 1.0}, std::nan(""), 0.0, 0.0).ok);
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
