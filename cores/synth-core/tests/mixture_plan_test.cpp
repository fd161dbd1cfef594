/*
 * Checks binding a wavetable plan, choosing the frames and levels that sound for a range of
 * positions and frequencies, and reading value bounds straight from the template. Frames here are
 * constant, so a value read back tells which frames and levels were mixed, and in what share.
 * Binding derives one frequency band per level; inside a band two neighbouring levels crossfade,
 * and classification gives each component a frame weight and a level weight. Results are
 * enclosures, so tests ask that the exact value lies inside and that the bounds are tight. Bad
 * geometry is refused with a code, while broken preconditions stop the program.
 */
#include <cmath>
#include <limits>
#include <memory>

#include <xmmintrin.h>

#include <gtest/gtest.h>

#include "velmora/synth/wavetable/mixture_plan.hpp"

namespace velmora::synth::phase_reconstruction {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Both ends count as inside. A NaN bound or value makes it false, so a spoiled enclosure fails the
// test.
bool contains(Enclosure e, double v) { return e.lower <= v && v <= e.upper; }

// A template of constant frames: frame i of level k holds the value values[k][i] everywhere.
struct ConstantTable {
    std::vector<std::vector<std::vector<dsp::AffineMomentCell>>> cells;
    std::shared_ptr<WavetableTemplate> source = std::make_shared<WavetableTemplate>();

    ConstantTable(const std::vector<std::uint64_t>& partials, const std::vector<std::vector<double>>& values) {
        cells.resize(partials.size());
        for (std::size_t k = 0; k < partials.size(); ++k) {
            TemplateLevel level;
            level.partials = partials[k];
            cells[k].resize(values[k].size());
            for (std::size_t i = 0; i < values[k].size(); ++i) {
                // Only the first coefficient is set; the zeros behind it keep the value the same
                // across each of the eight cells.
                cells[k][i].assign(8, dsp::AffineMomentCell{{values[k][i], 0, 0, 0, 0, 0, 0, 0}});
                level.frames.push_back({cells[k][i]});
                level.records.push_back({});
                level.value_ranges.push_back({values[k][i], values[k][i]});
            }
            source->levels.push_back(std::move(level));
            source->level_steps.push_back(0.5);
        }
        // Three different bounds, so the variation test can tell from the sum which term each of
        // them went into.
        source->base_bound = 1.0;
        source->phase_variation_bound = 2.0;
        source->frame_step_bound = 0.25;
    }

    WavetableMixturePlan bind(double rate = 48000.0) const {
        // Asks for 32 bytes per level, the size that a lease must match when one is given; here
        // there is none.
        auto plan = WavetableMixturePlan::bind({source, rate, source->levels.size(), 32 * source->levels.size()},
                                               std::nullopt);
        EXPECT_TRUE(plan.has_value());
        return std::move(*plan);
    }
};

// Three levels of 64, 16 and 4 partials with three frames each: bands at 48 kHz of
// [168.75, 337.5], [337.5, 1350] and [1350, 5400] Hz.
ConstantTable three_levels() {
    // Each value is ten times the level plus the frame, so 12 can only be level 1, frame 2, and
    // 10.5 is halfway between frames 0 and 1 of level 1.
    return ConstantTable({64, 16, 4}, {{0.0, 1.0, 2.0}, {10.0, 11.0, 12.0}, {20.0, 21.0, 22.0}});
}

TEST(WavetableMixturePlan, BindsBandsFromThePartialCounts) {
    const ConstantTable table = three_levels();
    const WavetableMixturePlan plan = table.bind();
    // 0.45 times the rate. Dividing it by a level's partials gives the upper end of its band:
    // 21600 / 64 = 337.5, 21600 / 16 = 1350 and 21600 / 4 = 5400.
    EXPECT_EQ(plan.band_limit, 21600.0);
    ASSERT_EQ(plan.bands.size(), 3u);
    // The first level has no level before it, so its band starts at half its upper end, 337.5 / 2.
    EXPECT_EQ(plan.bands[0].lower, 168.75);
    EXPECT_EQ(plan.bands[0].width, 168.75);
    // Later bands start where the one before ends, so the bands meet without a gap.
    EXPECT_EQ(plan.bands[1].lower, 337.5);
    EXPECT_EQ(plan.bands[1].width, 1350.0 - 337.5);
    EXPECT_EQ(plan.bands[2].step, 0.5);
    // The table and the plan share one template: binding takes a reference and does not copy it.
    EXPECT_EQ(plan.source.use_count(), 2);
    EXPECT_NE(plan.cell_table(2, 1), nullptr);
    // With three levels and three frames, 3 is the first index outside on either axis; both give
    // null and do not stop the program.
    EXPECT_EQ(plan.cell_table(3, 0), nullptr);
    EXPECT_EQ(plan.cell_table(0, 3), nullptr);
    WavetableMixturePlan unbound;
    unbound.source = plan.source;
    EXPECT_EQ(unbound.cell_table(0, 0), nullptr);  // no rate
}

// A refused bind reports a code and must give back the lease it was handed. The table covers the
// geometry, the part below it the processor's floating-point mode.
TEST(WavetableMixturePlan, RefusesGeometryAndFloatingPointState) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> partials;
        double rate;
    };
    // Bands must rise from level to level. Partials of 16 then 64 would put the second upper end
    // at 337.5, below the first at 1350, and zero partials have no finite upper end.
    const Case cases[] = {
        {"rising partials", {16, 64}, 48000.0},
        {"zero partials", {0}, 48000.0},
        {"infinite rate", {16}, inf},
        {"negative rate", {16}, -48000.0},
        {"overflowing band", {1}, 1.7e308 / 0.2},
    };
    for (const Case& c : cases) {
        const ConstantTable table(c.partials, std::vector<std::vector<double>>(c.partials.size(), {1.0}));
        const auto plan = WavetableMixturePlan::bind({table.source, c.rate, c.partials.size(), 32}, std::nullopt);
        ASSERT_FALSE(plan.has_value()) << c.name;
        EXPECT_EQ(plan.error(), PlanBindFailure::BandGeometry) << c.name;
    }
    const ConstantTable table = three_levels();
    dsp::SynthesisMemoryBudget budget({1 << 20, 16});
    auto lease = budget.reserve(96, 1);
    ASSERT_TRUE(lease.has_value());
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040);  // flush-to-zero and denormals-are-zero
    // The lease is moved in, so on a refusal nobody else is left to return its 96 bytes.
    const auto plan = WavetableMixturePlan::bind({table.source, 48000.0, 3, 96}, std::move(*lease));
    // Restored before the first assertion, since an assertion that returns early would leave the
    // mode on for later tests.
    _mm_setcsr(saved);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), PlanBindFailure::FloatingPointState);
    EXPECT_EQ(budget.in_use().bytes, 0u);  // the lease went back
    auto second = budget.reserve(96, 1);
    const auto bound = WavetableMixturePlan::bind({table.source, 48000.0, 3, 96}, std::move(*second));
    ASSERT_TRUE(bound.has_value());
    // The plan holds the lease as long as it lives, so the bytes still count as in use.
    EXPECT_EQ(budget.in_use().bytes, 96u);
}

// Three levels need 96 bytes and the lease covers 64. This breaks the caller's contract, so the
// program stops where bad geometry would return a code.
TEST(WavetableMixturePlanDeathTest, LeaseOfAnotherSizeStops) {
    const ConstantTable table = three_levels();
    dsp::SynthesisMemoryBudget budget({1 << 20, 16});
    EXPECT_DEATH(
        {
            auto lease = budget.reserve(64, 1);
            (void)WavetableMixturePlan::bind({table.source, 48000.0, 3, 96}, std::move(*lease));
        },
        "rate binding geometry lease mismatch");
}

struct Term {
    std::uint64_t level, frame;
};

// Each row gives a position range, a frequency range and, when the point flag is set, the exact
// value. Components are expected level by level, with the frames of a level next to each other. A
// refused range has no components, so its term list is empty.
TEST(MixtureClassification, ComponentsByPositionAndFrequency) {
    const ConstantTable table = three_levels();
    const WavetableMixturePlan plan = table.bind();
    const ConstantTable single({64, 16}, {{5.0}, {6.0}});
    const WavetableMixturePlan one_frame = single.bind();
    struct Case {
        const char* name;
        const WavetableMixturePlan* plan;
        Enclosure position;
        bool position_point;
        double p;
        Enclosure frequency;
        bool frequency_point;
        double m;
        bool valid;
        std::vector<Term> terms;
    };
    const Enclosure f200{200.0, 200.0};
    // Three frames lie at positions 0, 0.5 and 1. A range may not have a frame strictly inside:
    // 0.6..0.9 mixes frames 1 and 2, but 0.1..0.9 passes frame 1 and is refused. Positions beyond
    // the ends use the end frame. Frequencies count by size: -100..150 stays below 168.75 and uses
    // level 0 alone, 200..210 crossfades levels 0 and 1, and 300..400 is refused because it
    // crosses the band edge at 337.5.
    const Case cases[] = {
        {"one frame ignores the position", &one_frame, {0.1, 0.9}, false, 0, {100.0, 110.0}, false, 0, true, {{0, 0}}},
        {"a point on a frame", &plan, {0.5, 0.5}, true, 0.5, {100.0, 110.0}, false, 0, true, {{0, 1}}},
        {"a point between frames", &plan, {0.25, 0.25}, true, 0.25, {100.0, 110.0}, false, 0, true, {{0, 0}, {0, 1}}},
        {"position -0.2..0", &plan, {-0.2, 0.0}, false, 0, {100.0, 110.0}, false, 0, true, {{0, 0}}},
        {"position 1..1.3", &plan, {1.0, 1.3}, false, 0, {100.0, 110.0}, false, 0, true, {{0, 2}}},
        {"position 0.1..0.9 spans two boundaries", &plan, {0.1, 0.9}, false, 0, {100.0, 110.0}, false, 0, false, {}},
        {"position 0.6..0.9", &plan, {0.6, 0.9}, false, 0, {100.0, 110.0}, false, 0, true, {{0, 1}, {0, 2}}},
        {"a point outside its range", &plan, {0.1, 0.2}, true, 0.3, {100.0, 110.0}, false, 0, false, {}},
        {"a frequency range crossing a band", &plan, {0.5, 0.5}, true, 0.5, {300.0, 400.0}, false, 0, false, {}},
        {"a crossfade range", &plan, {0.5, 0.5}, true, 0.5, {200.0, 210.0}, false, 0, true, {{0, 1}, {1, 1}}},
        {"straddling zero without crossfade", &plan, {0.5, 0.5}, true, 0.5, {-100.0, 150.0}, false, 0, true, {{0, 1}}},
        {"straddling zero into a crossfade", &plan, {0.5, 0.5}, true, 0.5, {-200.0, 170.0}, false, 0, false, {}},
        {"a negative crossfade range", &plan, {0.5, 0.5}, true, 0.5, {-210.0, -200.0}, false, 0, true, {{0, 1}, {1, 1}}},
        {"above every band", &plan, {0.5, 0.5}, true, 0.5, {9000.0, 9500.0}, false, 0, true, {{2, 1}}},
        {"a frequency point in a crossfade, between frames", &plan, {0.25, 0.25}, true, 0.25, f200, true, 200.0, true,
         {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {"a frequency point above every band", &plan, {0.5, 0.5}, true, 0.5, {1e5, 1e5}, true, 1e5, true, {{2, 1}}},
        {"a non-finite range", &plan, {0.5, inf}, false, 0, {100.0, 110.0}, false, 0, false, {}},
    };
    for (const Case& c : cases) {
        const auto result = MixtureClassification::classify(*c.plan, c.position, c.frequency, c.frequency,
                                                            c.position_point, c.p, c.frequency_point, c.m);
        ASSERT_EQ(result.valid(), c.valid) << c.name;
        // Asserted before the loop, which would otherwise index components that were never filled
        // in.
        ASSERT_EQ(result.count, c.terms.size()) << c.name;
        for (std::size_t i = 0; i < c.terms.size(); ++i) {
            EXPECT_EQ(result.components[i].level, c.terms[i].level) << c.name << " " << i;
            EXPECT_EQ(result.components[i].frame, c.terms[i].frame) << c.name << " " << i;
        }
    }
}

// Evaluates slope times x plus intercept as an enclosure and takes the middle. The clamp removes a
// rounding step below 0 or above 1 at the ends of the band.
double weight_at(const AffineWeight& w, double x) {
    const Enclosure v = dsp::interval::add(dsp::interval::mul(w.slope, dsp::interval::point(x)), w.intercept);
    return std::clamp(0.5 * (v.lower + v.upper), 0.0, 1.0);
}

// The four components are level 0 with frames 1 and 2, then level 1 with frames 1 and 2, so
// entries 0 and 2 share a frame and differ only in level.
TEST(MixtureClassification, WeightsAreAffineInTheirAxes) {
    const ConstantTable table = three_levels();
    const WavetableMixturePlan plan = table.bind();
    const auto c = MixtureClassification::classify(plan, {0.6, 0.9}, {200.0, 210.0}, {200.0, 210.0}, false, 0, false, 0);
    ASSERT_EQ(c.count, 4u);
    // Frames 1 and 2 over positions 0.5..1; levels 0 and 1 over 168.75..337.5 Hz.
    EXPECT_NEAR(weight_at(c.components[0].frame_weight, 0.75), 0.5, 1e-12);
    EXPECT_NEAR(weight_at(c.components[1].frame_weight, 0.75), 0.5, 1e-12);
    EXPECT_EQ(c.components[1].frame_weight.axis, 0);
    // A quarter of the way up the band, 210.9375 Hz: level 0 keeps 0.75 and level 1 gets 0.25. It
    // lies above the classified 200..210, which is fine because the weight is one line over the
    // whole band.
    const double x = 168.75 + 0.25 * 168.75;
    EXPECT_NEAR(weight_at(c.components[0].level_weight, x), 0.75, 1e-12);
    EXPECT_NEAR(weight_at(c.components[2].level_weight, x), 0.25, 1e-12);
    EXPECT_EQ(c.components[2].level_weight.axis, 1);
    const auto negative =
        MixtureClassification::classify(plan, {0.5, 0.5}, {-210.0, -200.0}, {-210.0, -200.0}, true, 0.5, false, 0);
    // Negative frequencies get a mirrored slope, so -x must give the same weight as x.
    EXPECT_NEAR(weight_at(negative.components[1].level_weight, -x), 0.25, 1e-12);
    const auto point = MixtureClassification::classify(plan, {0.25, 0.25}, {x, x}, {x, x}, true, 0.25, true, x);
    // For a point the weight is a fixed number held in the intercept: position 0.25 lies halfway
    // between the frames at 0 and 0.5.
    EXPECT_TRUE(contains(point.components[0].frame_weight.intercept, 0.5));
    EXPECT_TRUE(contains(point.components[0].level_weight.intercept, 0.75));
    // Tests the sign bit, since a comparison with zero cannot tell -0.0 from 0.0.
    EXPECT_TRUE(std::signbit(point.components[0].level_weight.slope.lower));
}

TEST(MixtureClassification, VariationBound) {
    const ConstantTable table = three_levels();
    const WavetableMixturePlan plan = table.bind();
    const ConstantTable single({64, 16}, {{5.0}, {6.0}});
    const WavetableMixturePlan one_frame = single.bind();
    const auto in_band = MixtureClassification::classify(plan, {0.6, 0.9}, {200.0, 210.0}, {200.0, 210.0}, false, 0,
                                                         false, 0);
    const auto bound = MixtureClassification::variation_bound(plan, in_band, 0.5, 0.1, 10.0);
    ASSERT_TRUE(bound.has_value());
    // 1 + 2·0.5 + 0.25·(2·0.1) + 0.5·(10 / 168.75), each term rounded up a little.
    const double expected = 1.0 + 1.0 + 0.25 * 0.2 + 0.5 * (10.0 / 168.75);
    // The bound may be too large by rounding but never too small, or it would not cover the real
    // variation.
    EXPECT_GE(*bound, expected);
    EXPECT_LT(*bound, expected + 1e-12);
    const auto single_frame = MixtureClassification::classify(one_frame, {0.1, 0.9}, {100.0, 110.0}, {100.0, 110.0},
                                                              false, 0, false, 0);
    // With a single frame a position move of 0.8 adds nothing, which leaves 1 + 2 * 0.5 = 2.
    const auto no_frames = MixtureClassification::variation_bound(one_frame, single_frame, 0.5, 0.8, 0.0);
    ASSERT_TRUE(no_frames.has_value());
    EXPECT_LT(*no_frames, 2.0 + 1e-12);  // no frame term
    // in_band names frames 1 and 2, while this plan has only frame 0 in each level.
    EXPECT_FALSE(MixtureClassification::variation_bound(one_frame, in_band, 0.5, 0.1, 0.0).has_value());  // other plan
    EXPECT_FALSE(MixtureClassification::variation_bound(plan, in_band, -1.0, 0.1, 0.0).has_value());
    // -0.0 is accepted as zero, although -1.0 in the same place is refused.
    EXPECT_TRUE(MixtureClassification::variation_bound(plan, in_band, -0.0, 0.1, 0.0).has_value());
    EXPECT_FALSE(MixtureClassification::variation_bound(plan, in_band, 0.5, inf, 0.0).has_value());
    // A range wholly below the band must give exactly zero; one inside the band gives a tiny
    // allowance that is still above zero.
    EXPECT_EQ(MixtureClassify::overlap({100.0, 150.0}, 168.75, 168.75), (Enclosure{0.0, 0.0}));
    const Enclosure allowance = MixtureClassify::overlap({200.0, 210.0}, 168.75, 168.75);
    EXPECT_GT(allowance.lower, 0.0);
    EXPECT_LT(allowance.upper, 1e-15);
}

TEST(WavetableReads, CrossfadesFramesAndLevels) {
    const ConstantTable table = three_levels();
    const WavetableTemplate& view = *table.source;
    const Enclosure phase{0.1, 0.2};
    const auto frame = WavetableReads::level_enclosure(view, 1, phase, {0.25, 0.25});
    ASSERT_TRUE(frame.any);
    EXPECT_TRUE(contains(frame.value, 10.5));
    EXPECT_LT(frame.value.upper - frame.value.lower, 1e-12);
    // Unlike classification, this read accepts a range with a frame inside it: 0.2..0.8 passes
    // frame 1 at 0.5. The bounds cover values from 2 * 0.2 = 0.4 to 2 * 0.8 = 1.6.
    const auto range = WavetableReads::level_enclosure(view, 0, phase, {0.2, 0.8});
    EXPECT_TRUE(contains(range.value, 0.4) && contains(range.value, 1.6));
    EXPECT_LT(range.value.upper, 1.6 + 1e-12);
    // One level alone below its crossfade band, then across a band both levels' values.
    const auto low = WavetableReads::enclosure(view, phase, {0.5, 0.5}, {100.0, 110.0}, 48000.0);
    ASSERT_TRUE(low.has_value());
    EXPECT_TRUE(contains(*low, 1.0));
    EXPECT_LT(low->upper - low->lower, 1e-12);
    // Frame 1 is 1 on level 0 and 11 on level 1. At 200 Hz the share of level 1 is 31.25 / 168.75,
    // giving about 2.85; at 300 Hz it is 131.25 / 168.75, giving about 8.78. The result must cover
    // both and hardly exceed the second.
    const auto band = WavetableReads::enclosure(view, phase, {0.5, 0.5}, {200.0, 300.0}, 48000.0);
    ASSERT_TRUE(band.has_value());
    EXPECT_TRUE(contains(*band, 1.0 + 10.0 * (200.0 - 168.75) / 168.75));
    EXPECT_TRUE(contains(*band, 1.0 + 10.0 * (300.0 - 168.75) / 168.75));
    EXPECT_LT(band->upper, 1.0 + 10.0 * (300.0 - 168.75) / 168.75 + 1e-9);
    // The size of a negative frequency counts, and 90000 Hz is above the last band, so the last
    // level sounds alone: level 2, frame 2.
    const auto top = WavetableReads::enclosure(view, phase, {1.0, 1.0}, {-1e5, -9e4}, 48000.0);
    ASSERT_TRUE(top.has_value());
    EXPECT_TRUE(contains(*top, 22.0));
    // A zero rate gives no bands and an infinite phase no place to read, so both come back empty
    // and do not stop the program.
    EXPECT_FALSE(WavetableReads::enclosure(view, phase, {0.5, 0.5}, {100.0, 110.0}, 0.0).has_value());
    EXPECT_FALSE(WavetableReads::enclosure(view, {0.0, inf}, {0.5, 0.5}, {100.0, 110.0}, 48000.0).has_value());
}

// Level 3 is the first one past the end. level_enclosure treats the index as the caller's duty and
// stops, where the plan's cell_table returns null for it.
TEST(WavetableReadsDeathTest, LevelOutsideTheViewStops) {
    const ConstantTable table = three_levels();
    EXPECT_DEATH((void)WavetableReads::level_enclosure(*table.source, 3, {0.0, 0.1}, {0.0, 0.0}),
                 "wavetable read of a level outside the template");
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
