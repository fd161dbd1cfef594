/*
 * Checks two clocks that produce step and beat positions one sample at a time. StepClock keeps its
 * index and phase between ticks, so its tests play scripts of timed inputs or call tick in a loop,
 * then compare the outputs or the index left behind. The musical clock instead derives its phase
 * from the frame count in a TransportState, so any frame can be rendered directly. That phase is
 * held to exact float values in a table and, bit for bit, to a reference built on std::fmod.
 * Non-finite controls run through both halves, because one NaN kept in a running phase would never
 * leave it.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "event_script.hpp"
#include "velmora/synth/modular/modulation/effective_overlay.hpp"
#include "velmora/synth/modular/node_kind.hpp"
#include "velmora/synth/modular/nodes/musical_clock_node.hpp"
#include "velmora/synth/modular/nodes/step_clock.hpp"

namespace velmora::synth::modular {
namespace {

using testing::Expect;
using testing::RenderForm;
using testing::ScriptRow;

constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();

// Rate, steps, gate fraction, then offsets equal to the step number, so output 0 names the step.
std::vector<float> sequencer_controls(float rate, float steps) {
    // The gate fraction of 0.5 makes the gate high for the first half of each step: 6000 of 12000
    // samples at 4 Hz and 48 kHz.
    std::vector<float> c{rate, steps, 0.5f};
    for (int i = 0; i < 32; ++i) c.push_back(static_cast<float>(i));
    return c;
}

// Plays the rows once per render form, each time on a fresh clock, so no index or phase leaks from
// one form into the next. A row holds a frame, the two inputs (clock, run) and pairs of output
// number and expected value. A row with an empty input list leaves the earlier inputs in force.
void run_sequencer(const char* name, bool external, std::vector<float> controls, const std::vector<ScriptRow>& rows) {
    for (RenderForm form : {RenderForm::Binary32, RenderForm::NarrowedBinary64}) {
        StepClock clock;
        testing::run_script(name, form, 2, rows, [&](std::span<const float> in, std::span<float> out) {
            const auto [value, gate] = clock.tick(in, controls, external, 48000.0f);
            out[0] = value;
            out[1] = gate;
        });
    }
}

TEST(StepSequencer, InternalClockStepsAndGates) {
    // At 4 Hz a step lasts 48000 / 4 = 12000 samples, so the rows sit on both sides of the gate's
    // fall at 6000 and the step change at 12000. Frame 96000 is eight whole steps, where the index
    // is back at 0.
    run_sequencer("4 Hz at 48 kHz", false, sequencer_controls(4.0f, 8.0f),
                  {{0, {0, 1}, {{0, 0}, {1, 1}}},
                   {5999, {}, {{1, 1}}},
                   {6000, {}, {{0, 0}, {1, 0}}},
                   {11999, {}, {{0, 0}, {1, 0}}},
                   {12000, {}, {{0, 1}, {1, 1}}},
                   {24000, {}, {{0, 2}, {1, 1}}},
                   {96000, {}, {{0, 0}}}});
    // Run is low for the 1000 frames from 100 to 1099, so the change to step 1 moves from frame
    // 12000 to 13000. The gate drops during the pause but comes back at once, since the held phase
    // is still in the first half of the step.
    run_sequencer("run low holds the step and the phase", false, sequencer_controls(4.0f, 8.0f),
                  {{0, {0, 1}, {}},
                   {100, {0, 0}, {{0, 0}, {1, 0}}},
                   {1099, {}, {{1, 0}}},
                   {1100, {0, 1}, {{0, 0}, {1, 1}}},
                   {12999, {}, {{0, 0}}},
                   {13000, {}, {{0, 1}}}});
    // Zero is a valid rate and is kept, unlike NaN, which is replaced by the default.
    run_sequencer("0 Hz stands still with the gate low", false, sequencer_controls(0.0f, 8.0f),
                  {{0, {0, 1}, {{0, 0}, {1, 0}}}, {20000, {}, {{0, 0}, {1, 0}}}});
}

// With three steps, the counted edges at frames 1, 3, 9 and 11 play steps 0, 1, 2 and 0. The clock
// input is followed even while run is low, so the rise at frame 6 is used up and raising run at
// frame 7 does not count it again.
TEST(StepSequencer, ExternalClockSkipsTheFirstEdgeAfterAReset) {
    run_sequencer("external", true, sequencer_controls(4.0f, 3.0f),
                  {{0, {0, 1}, {{0, 0}, {1, 0}}},
                   {1, {1, 1}, {{0, 0}, {1, 1}}},  // first edge plays step 0
                   {2, {0, 1}, {{0, 0}, {1, 0}}},
                   {3, {1, 1}, {{0, 1}, {1, 1}}},
                   {4, {}, {{0, 1}, {1, 1}}},      // held high: no edge
                   {5, {0, 0}, {{0, 1}, {1, 0}}},  // run low: nothing changes
                   {6, {1, 0}, {{0, 1}, {1, 0}}},
                   {7, {1, 1}, {{0, 1}, {1, 1}}},  // the clock memory is still high
                   {8, {0, 1}, {}},
                   {9, {1, 1}, {{0, 2}}},
                   {10, {0, 1}, {}},
                   {11, {1, 1}, {{0, 0}}}});
    // Low, high, low, high holds two rising edges: the first plays step 0 and the second moves to
    // step 1. After the reset, a clock that is already high must still give step 0.
    StepClock clock;
    const std::vector<float> c = sequencer_controls(4.0f, 8.0f);
    for (float x : {0.0f, 1.0f, 0.0f, 1.0f}) clock.tick(std::array<float, 2>{x, 1}, c, true, 48000.0f);
    EXPECT_EQ(clock.index, 1u);
    clock.reset();
    EXPECT_EQ(clock.tick(std::array<float, 2>{1, 1}, c, true, 48000.0f)[0], 0.0f);
}

// The index is taken modulo the step count: 6 on 3 steps gives 0, and 9 on the default 8 gives 1.
// Counts below one are raised to one, so the modulus is never zero.
TEST(StepSequencer, LoweringStepsFoldsTheIndex) {
    struct Case {
        const char* name;
        float steps;
        std::uint64_t index;
        float value;
    };
    for (const Case& k : {Case{"8 to 3 on step 6", 3.0f, 6, 0.0f}, Case{"NaN steps count as 8", nan32, 9, 1.0f},
                          Case{"0 steps count as 1", 0.0f, 5, 0.0f}, Case{"negative steps count as 1", -4.0f, 3, 0.0f}}) {
        StepClock clock;
        // The index is planted directly and run stays low, so the tick cannot advance and the
        // value seen comes from the folding alone.
        clock.index = k.index;
        const std::array<float, 2> out = clock.tick(std::array<float, 2>{0, 0}, sequencer_controls(4, k.steps), false, 48000.0f);
        EXPECT_EQ(out[0], k.value) << k.name;
    }
}

TEST(StepSequencer, NonFiniteControlsTakeTheirDefaults) {
    // A NaN rate would otherwise stick the phase at NaN for good; it runs at the default 4 Hz.
    std::vector<float> c = sequencer_controls(std::numeric_limits<float>::quiet_NaN(), 8.0f);
    c[2] = nan32;
    StepClock clock;
    std::array<float, 2> out{};
    // The sample rate is NaN here too, and the timing must still be that of 48 kHz. The last tick
    // outputs the end of step 0, then moves on, which is why the gate is low while the index
    // already reads 1.
    for (int n = 0; n < 12000; ++n) out = clock.tick(std::array<float, 2>{0, 1}, c, false, nan32);
    EXPECT_EQ(out[1], 0.0f);  // past half of the step at the default fraction
    EXPECT_EQ(clock.index, 1u);
    c[0] = 4.0f;
    // Another 12000 ticks at a valid rate must make exactly one more step, which shows that the
    // phase stayed finite and in place.
    for (int n = 0; n < 12000; ++n) clock.tick(std::array<float, 2>{0, 1}, c, false, 48000.0f);
    EXPECT_EQ(clock.index, 2u);
}

// A route whose amount is NaN makes "Steps" NaN; the step count falls back to its default
// rather than dividing by zero.
TEST(StepSequencer, NonFiniteRouteAmountOnStepsKeepsEightSteps) {
    // The plan routes one source to control 1, the step count, with a NaN amount. The storage is
    // sized for that single binary32 target in one domain.
    const auto specs = NodeKind::step_sequencer().parameter_specs();
    ModulationPlan plan;
    plan.scattered = {{1, 0}};
    plan.expressions.push_back(OffsetExpression::single({ParameterValue::binary32(nan32), ParameterValue::binary32(0), 0}));
    ModulationStorage storage;
    storage.form = ModulationForm::Binary32Targets;
    storage.binary32_targets = 1;
    storage.domains = 1;
    auto overlay = EffectiveOverlay::build(plan, specs, 48000.0f, storage);
    std::vector<float> controls = sequencer_controls(4.0f, 8.0f);
    DenseTargets::apply_binary32(*overlay, controls, plan, std::vector<float>{1.0f});
    // The base value is eight as well, so without this check the test would pass even if the NaN
    // never reached the control.
    ASSERT_TRUE(std::isnan(controls[1]));
    StepClock clock;
    for (int n = 0; n < 9 * 12000; ++n) clock.tick(std::array<float, 2>{0, 1}, controls, false, 48000.0f);
    EXPECT_EQ(clock.index, 1u);  // nine steps on eight: wrapped once
}

// At 120 quarters a minute and 48 kHz a quarter lasts 60 * 48000 / 120 = 24000 frames, the divisor
// used throughout the musical clock tests.
TransportState transport(std::uint64_t frames, double start = 0.0, bool playing = true) {
    TransportState t;
    t.frames = frames;
    t.anchor_beat = start;
    t.tempo_bpm = 120.0;
    t.sample_rate = 48000.0;
    t.running = playing ? 1 : 0;
    return t;
}

// The six outputs are phase, pulse, sine, cosine, quarters per second and the running flag. Sine
// and cosine stay at 0 unless quadrature is on, and 120 quarters a minute reads as 2.
TEST(MusicalClock, PhasePulseTempoAndRunning) {
    struct Case {
        const char* name;
        TransportState transport;
        std::array<float, 3> controls;  // cycles / quarter, phase offset, pulse duty
        std::array<double, 6> outputs;
        bool quadrature = false;
    };
    // The pulse is high while the phase is strictly below the duty, so phase 0.5 with duty 0.5 is
    // already low. The stopped case has phase 0.5 and duty 1 and still expects a low pulse, so
    // stopping mutes it whatever the phase. In the wrapping case 0.5 + 0.75 = 1.25 becomes 0.25.
    const std::vector<Case> cases = {
        {"frame 1 at 120 qpm", transport(1), {1, 0, 0.5f}, {static_cast<float>(1.0 / 24000), 1, 0, 0, 2, 1}},
        {"half a quarter", transport(12000), {1, 0, 0.5f}, {0.5, 0, 0, 0, 2, 1}},
        {"just before", transport(11999), {1, 0, 0.5f}, {static_cast<float>(11999.0 / 24000), 1, 0, 0, 2, 1}},
        {"start 2.5 quarters", transport(0, 2.5), {1, 0, 0.5f}, {0.5, 0, 0, 0, 2, 1}},
        {"duty 0 keeps the pulse low", transport(0), {1, 0, 0}, {0, 0, 0, 0, 2, 1}},
        {"duty 1 keeps it high", transport(23999), {1, 0, 1}, {static_cast<float>(23999.0 / 24000), 1, 0, 0, 2, 1}},
        {"stopped: phase still moves", transport(12000, 0, false), {1, 0, 1}, {0.5, 0, 0, 0, 2, 0}},
        {"1/64 per quarter: half way at 32 quarters", transport(32 * 24000), {1.0f / 64, 0, 0.5f}, {0.5, 0, 0, 0, 2, 1}},
        {"1/64 per quarter: whole cycle at 64", transport(64 * 24000), {1.0f / 64, 0, 0.5f}, {0, 1, 0, 0, 2, 1}},
        {"offset wraps", transport(12000), {1, 0.75f, 0.5f}, {0.25, 1, 0, 0, 2, 1}},
        {"NaN controls take defaults", transport(6000), {nan32, nan32, nan32}, {0.25, 1, 0, 0, 2, 1}},
        {"quadrature at a quarter cycle", transport(6000), {1, 0, 0.5f}, {0.25, 1, 1, static_cast<float>(std::cos(M_PI / 2)), 2, 1}, true},
    };
    for (const Case& c : cases) {
        MusicalClockState clock = MusicalClockState::make(c.quadrature ? 1 : 0);
        std::array<float, 6> out{};
        clock.render(c.transport, c.controls, out);
        // Equality is exact, so expected values are worked out in binary64 and rounded once to
        // float, as with 11999 / 24000.
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], static_cast<float>(c.outputs[i])) << c.name << ", output " << i;
    }
}

TEST(MusicalClock, AdvancesOneTwentyFourThousandthPerSampleAndResets) {
    MusicalClockState clock = MusicalClockState::make(0);
    std::array<float, 6> out{};
    const std::array<float, 3> c{1, 0, 0.5f};
    // The stride of 997 shares no factor with 24000, so the frames visited land on different
    // phases. Jumping ahead like this works only because the phase comes from the frame count and
    // is not accumulated.
    for (std::uint64_t f = 0; f < 48000; f += 997) {
        clock.render(transport(f), c, out);
        EXPECT_NEAR(clock.phase, std::fmod(static_cast<double>(f) / 24000.0, 1.0), 1e-15) << f;
        EXPECT_EQ(out[1], clock.phase < 0.5 ? 1.0f : 0.0f) << f;
    }
    // Reset must also empty the cache, not just zero the phase, or values from before it could be
    // used again.
    clock.reset();
    EXPECT_EQ(clock.phase, 0.0);
    EXPECT_EQ(clock.cache.occupied, 0u);
}

// The phase as written with the library's fmod: the clock's own remainder must give the same
// bits for every input, signed zeros and huge counts included, and multiply in the same order.
double fmod_phase(const TransportState& t, float rate_multiplier, float offset) {
    // The result can be exactly 1: for -1e-300 the remainder is negative and adding 1.0 rounds to
    // 1.0. The last line of the function turns that into 0.
    const auto rem = [](double v) {
        const double r = std::fmod(v, 1.0);
        return r < 0.0 ? r + 1.0 : r;
    };
    const float m = std::clamp(std::isfinite(rate_multiplier) ? rate_multiplier : 1.0f, 1.0f / 64.0f, 64.0f);
    const double g = t.anchor_beat * static_cast<double>(m);
    // The fma returns the rounding error of the product g, which is added back after g has lost
    // its whole cycles. For a large anchor that error is a visible part of the fraction.
    double p0 = rem(rem(g) + std::fma(t.anchor_beat, static_cast<double>(m), -g));
    // An infinite or NaN anchor makes fmod return NaN, which counts as phase 0.
    if (!std::isfinite(p0)) p0 = 0.0;
    const double o = std::clamp(std::isfinite(offset) ? static_cast<double>(offset) : 0.0, 0.0, 1.0);
    // Cycles × (samples × tempo): the samples meet the tempo first.
    double q = rem(static_cast<double>(m) * (static_cast<double>(t.frames) * t.tempo_bpm) / (60.0 * t.sample_rate));
    // This also catches overflow: a huge frame count times a tempo of 1e300 is infinite, and its
    // remainder is NaN.
    if (!std::isfinite(q)) q = 0.0;
    // The grouping matters, since adding the offset to p0 first could round to different bits.
    const double r = rem(o + (p0 + q));
    return r == 1.0 ? 0.0 : r;
}

TEST(MusicalClock, PhaseMatchesTheFmodFormBitForBit) {
    std::mt19937_64 rng(20261216);
    std::uniform_real_distribution<double> beats(-1e6, 1e6);
    const double specials[] = {0.0, -0.0, -3.0, 2.5, 1e300, -1e-300, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()};
    for (int n = 0; n < 100000; ++n) {
        TransportState t;
        // Two of every ten rounds take a special anchor. As n grows, n % 8 reaches all eight
        // entries, even ones when n ends in 0 and odd ones when it ends in 1.
        t.anchor_beat = n % 10 < 2 ? specials[static_cast<std::size_t>(n) % 8] : beats(rng);
        // Every seventh count fills 128 bits; the others are shifted by 0 to 63 places, so small
        // and large counts both appear.
        t.frames = n % 7 == 0 ? (uint128{rng()} << 64 | rng()) : uint128{rng() >> (rng() % 64)};
        t.tempo_bpm = n % 13 == 0 ? specials[static_cast<std::size_t>(n / 13) % 8] : 20.0 + static_cast<double>(rng() % 300);
        t.sample_rate = n % 3 == 0 ? 44100.0 : 48000.0;
        const float m = n % 11 == 0 ? nan32 : std::ldexp(1.0f + static_cast<float>(rng() % 1000) / 1000.0f, static_cast<int>(rng() % 12) - 6);
        const float o = n % 17 == 0 ? -0.0f : static_cast<float>(rng() % 1024) / 1024.0f;
        MusicalClockCache cache;
        const double got = MusicalClockNode::phase(cache, t, m, o);
        // Comparing bit patterns tells -0.0 from 0.0 and lets equal NaNs match, neither of which
        // == would do.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(fmod_phase(t, m, o))) << n;
    }
    // Cycles 1.1 at sample 10^12 + 3 and 127.3 quarters a minute: the other order strays.
    TransportState t;
    t.frames = 1000000000003;
    t.tempo_bpm = 127.3;
    MusicalClockCache cache;
    // The literal is 1.1f widened to double, not 1.1, because the clock receives its multiplier as
    // a float.
    const double m = 1.1f;
    const double order = std::fmod(m * (1000000000003.0 * 127.3) / (60.0 * 48000.0), 1.0);
    // Proves that these numbers tell the two orders apart; otherwise the final check would show
    // nothing.
    ASSERT_NE(order, std::fmod(m * 1000000000003.0 * 127.3 / (60.0 * 48000.0), 1.0));
    EXPECT_EQ(MusicalClockNode::phase(cache, t, 1.1f, 0.0f), order);
}

// Five slots are one short of the six that render fills. GoogleTest runs suites whose names end in
// DeathTest before the others.
TEST(MusicalClockDeathTest, TooFewOutputsStop) {
    MusicalClockState clock;
    std::array<float, 5> out{};
    EXPECT_DEATH(clock.render(transport(0), std::array<float, 3>{1, 0, 0.5f}, out), "musical clock slots");
}

}  // namespace
}  // namespace velmora::synth::modular
