/*
 * Tests two ways of integrating a wavetable read over a panel: the Taylor anchor and the per-cell
 * polynomial. The anchor path matches source, phase series and frame by identity, not by value.
 * The polynomial path has three outcomes: moments, an empty inner result when the piece is not
 * admitted, and an error when a work counter is full. Several tests use zero inputs, so that the
 * expected intervals consist of rounding steps alone, counted in multiples of tiny.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "completion_support.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/anchor_panel.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"
#include "velmora/synth/wavetable/piece_weights.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

namespace cs = completion_support;
using modular::PhaseMixtureFailure;
// Doubles next to zero are spaced exactly tiny apart, so 2 * tiny and 3 * tiny are exact and stand
// for two and three outward steps.
constexpr double tiny = std::numeric_limits<double>::denorm_min();

AmplitudePanel panel_of(cs::Controls& c, std::uint64_t j, double x, double b) {
    const auto built = AmplitudePanel::build(c.source, j, x, b, piece_bernstein_weights(x, b));
    EXPECT_TRUE(built.has_value());
    return *built;
}

// Points into p itself and copies nothing: p must outlive the result, and a copy of the series has
// a different address, which prepare refuses.
PhaseSeriesReference reference_of(const AmplitudePanel& p) {
    return {p.series[control_channel::phase].data(), 20};
}

const std::array<AffineWeight, 2> unit_weights{AffineWeight{{0.0, 0.0}, {1.0, 1.0}, 1},
                                               AffineWeight{{0.0, 0.0}, {1.0, 1.0}, 2}};

TEST(AnchorPanelTest, PreparationRefusals) {
    auto c = cs::controls_of({});
    auto other = cs::controls_of({});
    const AmplitudePanel piece = panel_of(*c, 2, 0.0, 1.0);
    const auto source = testing::make_template({testing::saw_wave(8)}, {8});
    const TemplateLevel& level = source->levels[0];
    const FrameView frame{&level.records[0], 8, &level.series[0]};
    // The unchanged inputs are accepted first, so the refusals below come from what each case
    // alters.
    EXPECT_TRUE(AnchorPanel::prepare(c->source, piece, frame, unit_weights, nullptr, reference_of(piece)).has_value());
    struct Case {
        const char* name;
        const ChannelSource* source;
        PhaseSeriesReference reference;
        PhaseMixtureFailure expected;
    };
    const Series20 copy = piece.series[control_channel::phase];
    // The values in other and copy equal the originals; they are refused because they are
    // different objects. The last case gives a length of 19 where the panel has 20 coefficients.
    const Case cases[] = {
        {"another source", &other->source, reference_of(piece), PhaseMixtureFailure::InvalidTrajectory},
        {"a copy of the phase series", &c->source, {copy.data(), 20}, PhaseMixtureFailure::InvalidTrajectory},
        {"a short phase series", &c->source, {piece.series[0].data(), 19}, PhaseMixtureFailure::InvalidTrajectory},
    };
    for (const Case& k : cases) {
        const auto r = AnchorPanel::prepare(*k.source, piece, frame, unit_weights, nullptr, k.reference);
        ASSERT_FALSE(r.has_value()) << k.name;
        EXPECT_EQ(r.error(), k.expected) << k.name;
    }
    FrameMagnitudes negative = level.records[0];
    // A magnitude bound may not be negative: even the smallest step below zero is refused, and the
    // code for it is NonfiniteEnclosure.
    negative.bounds[3] = -tiny;
    const auto r = AnchorPanel::prepare(c->source, piece, {&negative, 8, &level.series[0]}, unit_weights, nullptr,
                                        reference_of(piece));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), PhaseMixtureFailure::NonfiniteEnclosure);
}

TEST(AnchorPanelTest, ZeroRemainderStillWidensEachStep) {
    auto c = cs::controls_of({});
    const AmplitudePanel piece = panel_of(*c, 9, 0.25, 0.5);
    const FrameMagnitudes silent{};
    const FrameView frame{&silent, 1, nullptr};
    const auto prep = AnchorPanel::prepare(c->source, piece, frame, unit_weights, nullptr, reference_of(piece));
    ASSERT_TRUE(prep.has_value());
    EXPECT_EQ(prep->remainder, 0.0);
    EXPECT_EQ(prep->errors, (std::array<double, 8>{}));
    auto workspace = std::make_unique<PowerWorkspace>();
    const auto g = PanelGeometry::for_anchor(piece, *workspace);
    ASSERT_TRUE(g.has_value());
    TaylorBatch zero{};
    zero[24] = {-1.0, 1.0};  // the remainder coefficient is not read for the moments
    const auto m = AnchorPanel::evaluate(c->source, *prep, silent, *g, zero);
    ASSERT_TRUE(m.has_value());
    AnchorPanelMoments expected;
    // Zero sums rounded outward once give [-t, t]; the widened set goes one step further, to [-2t,
    // 2t].
    expected.moments.fill({-tiny, tiny});
    expected.widened.fill({-2 * tiny, 2 * tiny});
    // The expected midpoints and radii come from split as well, so this test pins the widening and
    // not the rounding inside split.
    const auto [mid, radius] = IntervalMidpoint::split(-tiny, tiny);
    const auto [wide_mid, wide_radius] = IntervalMidpoint::split(-2 * tiny, 2 * tiny);
    expected.midpoints.fill(mid);
    expected.radii.fill(radius);
    expected.widened_midpoints.fill(wide_mid);
    expected.widened_radii.fill(wide_radius);
    EXPECT_EQ(*m, expected);
    // A non-finite anchor, another frame or no anchor are refused.
    TaylorBatch open = zero;
    // Although the moments do not use it, coefficient 24 has to be finite for the anchor to be
    // accepted.
    open[24].upper = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(AnchorPanel::evaluate(c->source, *prep, silent, *g, open).has_value());
    // This frame equals silent in value; evaluate still refuses it because it is not the object
    // given to prepare.
    const FrameMagnitudes another{};
    EXPECT_FALSE(AnchorPanel::evaluate(c->source, *prep, another, *g, zero).has_value());
    EXPECT_FALSE(AnchorPanel::evaluate(c->source, *prep, silent, *g, std::nullopt).has_value());
}

// A one-frame template whose cells are all zero: its reads integrate to zero.
struct CellPlan {
    // Declared before plan, so the cells are destroyed after it.
    std::vector<dsp::AffineMomentCell> cells = std::vector<dsp::AffineMomentCell>(64);
    WavetableMixturePlan plan;
    explicit CellPlan(double top = 0.0) {
        for (auto& c : cells) c.c[7] = top;
        auto t = testing::make_template({testing::sine_wave()}, {1});
        t->levels[0].frames[0] = dsp::PeriodicFrame{cells};
        plan = std::move(*WavetableMixturePlan::bind({t, 48000.0 * 32, 1, 32}, std::nullopt));
    }
};

// Position 0 and 480 Hz as points: the one frame of the one level.
MixtureClassification at_one_point(const WavetableMixturePlan& plan) {
    return MixtureClassification::classify(plan, {0.0, 0.0}, {480.0, 480.0}, {480.0, 480.0}, true, 0.0, true, 480.0);
}

TEST(ReaderPolynomialTest, CellTable) {
    const CellPlan cells;
    struct Case {
        const char* name;
        double phase;  // at the centre of the sample interval, in cycles
        double reader_error;
        Enclosure amplitude;
        bool accepted;
    };
    // 64 cells: cell k covers [k/64, (k+1)/64); panel 16 starts at the centre.
    const Case cases[] = {
        {"inside one cell, h = 0", 6.5 / 64, 0.0, {0.0, 0.0}, true},
        {"at a cell boundary", 7.0 / 64, 0.0, {0.0, 0.0}, false},
        {"inside, h > 0 and wide", 6.5 / 64, 1.0, {0.0, 0.0}, false},
        {"negative reader error", 6.5 / 64, -1.0, {0.0, 0.0}, false},
    };
    for (const Case& k : cases) {
        cs::Trajectory t;
        // A drift of 1e-5 cycles per unit of u is tiny beside a cell width of 1/64, about 0.0156:
        // a phase of 6.5/64 stays in cell 6, while 7/64 sits on the edge between cells 6 and 7.
        t.phase = [&](double u) { return k.phase + 1e-5 * u; };
        auto c = cs::controls_of(t);
        const AmplitudePanel piece = panel_of(*c, 16, 0.0, 0.25);
        const MixtureClassification classification = at_one_point(cells.plan);
        ASSERT_TRUE(classification.valid());
        std::array<double, 8> shares;
        // Each moment may err by 1e-6, so a reader error of 1.0 is far too wide and that piece is
        // refused after its read has been evaluated.
        shares.fill(1e-6);
        PhaseMixtureWork work;
        const auto r = MixtureGeometry::reader_polynomial(cells.plan, piece, classification, piece.weights, shares,
                                                          k.reader_error, k.amplitude, work, nullptr);
        ASSERT_TRUE(r.has_value()) << k.name;
        // Not being admitted is no failure: the outer result still holds a value and only the
        // inner one is empty.
        ASSERT_EQ(r->has_value(), k.accepted) << k.name;
        PhaseMixtureWork expected;
        expected.reader_polynomial_attempts = 1;
        // The first letter of the name selects the cases that get as far as evaluating a
        // component, the two that begin with "inside". The boundary and negative-error cases stop
        // earlier with only the attempt counted, so renaming a case can change what is expected.
        if (k.reader_error >= 0.0 && k.name[0] == 'i') {
            expected.reader_polynomial_component_evaluations = 1;
            expected.reader_polynomial_radius_evaluations = work.reader_polynomial_radius_evaluations;
        }
        if (k.accepted) {
            expected.reader_polynomial_admitted_panels = 1;
            // Read [−t, t], summed once and widened once more by the zero error radius.
            Moments8 sums;
            sums.fill({-3 * tiny, 3 * tiny});
            EXPECT_EQ(**r, sums) << k.name;
        }
        EXPECT_EQ(work, expected) << k.name;
    }
}

TEST(ReaderPolynomialTest, RadiusEvaluationsCountEvenWhenTheReadFails) {
    const CellPlan huge(1e300);  // the read has no finite bound
    cs::Trajectory t;
    t.phase = [](double u) { return 6.5 / 64 + 1e-5 * u; };
    auto c = cs::controls_of(t);
    const AmplitudePanel piece = panel_of(*c, 16, 0.0, 0.25);
    const MixtureClassification classification = at_one_point(huge.plan);
    std::array<double, 8> shares;
    shares.fill(1.0);
    PhaseMixtureWork work;
    const auto r = MixtureGeometry::reader_polynomial(huge.plan, piece, classification, piece.weights, shares, 0.0,
                                                      {0.0, 0.0}, work, nullptr);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    // The expected record below copies this count, so the check that it is above zero has to be
    // made separately.
    EXPECT_GT(work.reader_polynomial_radius_evaluations, 0u);
    PhaseMixtureWork expected;
    expected.reader_polynomial_attempts = 1;
    expected.reader_polynomial_component_evaluations = 1;
    expected.reader_polynomial_radius_evaluations = work.reader_polynomial_radius_evaluations;
    EXPECT_EQ(work, expected);
}

TEST(ReaderPolynomialTest, CounterAtItsLargestValueFails) {
    const CellPlan cells;
    auto c = cs::controls_of({});
    const AmplitudePanel piece = panel_of(*c, 16, 0.0, 0.25);
    const MixtureClassification classification = at_one_point(cells.plan);
    std::array<double, 8> shares;
    shares.fill(1.0);
    PhaseMixtureWork work;
    // One more attempt would wrap the 32-bit counter from 4294967295 to 0. The call must report an
    // error instead, and work must come back exactly as it was.
    work.reader_polynomial_attempts = std::numeric_limits<std::uint32_t>::max();
    const PhaseMixtureWork before = work;
    const auto r = MixtureGeometry::reader_polynomial(cells.plan, piece, classification, piece.weights, shares, 0.0,
                                                      {0.0, 0.0}, work, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), PhaseMixtureFailure::WorkBudgetExceeded);
    EXPECT_EQ(work, before);
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
