/*
 * Checks the per-sample building blocks of a voice as table-driven cases and death tests:
 * gathering node inputs from connections and a delay ring, summing the smoothed performance
 * layers, advancing the transport counter, and sizing the wide carrier from its plan. Each test
 * sets the state fields directly, makes one or a few calls and compares results exactly, so the
 * inputs are numbers whose expected result can be worked out by hand. Broken bindings and
 * mismatched plans must end the process with a specific message instead of returning an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "velmora/synth/modular/program.hpp"
#include "velmora/synth/modular/runtime/wide.hpp"

namespace velmora::synth::modular {
namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// A connection that reads the current sample's source array and contributes source * gain +
// offset.
InputConnection from(std::uint64_t source, float gain, float offset = 0.0f) {
    InputConnection c;
    c.source = source;
    c.gain32 = gain;
    c.offset32 = offset;
    return c;
}

// A connection that reads the ring instead of the source array: the row starts at `row_base` and
// the slot lies `delay` samples behind the cursor. `source` keeps its default.
InputConnection delayed(std::uint64_t row_base, std::uint16_t delay, float gain = 1.0f) {
    InputConnection c;
    c.row_base = row_base;
    c.delay = delay;
    c.gain32 = gain;
    return c;
}

// Two rows of eight: row 0 holds 10 + k, row 1 holds 20 + k at slot k.
TimingState ring_at_cursor(std::uint64_t cursor) {
    // Length 16 with rows of 8 puts the row bases at 0 and 8, the values the delayed cases pass as
    // `row_base`.
    TimingState t = TimingState::create({16, 8}, {16, 8});
    for (std::size_t k = 0; k < 8; ++k) {
        t.ring[k] = 10.0f + static_cast<float>(k);
        t.ring[8 + k] = 20.0f + static_cast<float>(k);
    }
    t.cursor = cursor;
    return t;
}

TEST(TimingState, GatherTable) {
    const std::vector<float> sources = {0.5f, 2.0f, 1e7f, nan, -3e6f, inf};
    struct Case {
        const char* what;
        std::vector<InputConnection> connections;
        InputBinding binding;
        float want;
    };
    // The binary32 gain is 0, so the expected 0.5 * 4 + 0.25 = 2.25 can come out only if the flag
    // selects the binary64 pair.
    InputConnection wide_gain = from(0, 0.0f);
    wide_gain.binary64 = true;
    wide_gain.gain64 = 4.0;
    wide_gain.offset64 = 0.25;
    // The delayed cases run with the cursor at 3 and a row of 8, so the slot is (3 - delay) & 7.
    // Delay 1 reads slot 2 of row 0, giving 12; delay 7 gives -4 & 7 = 4, so row 1 yields 24. The
    // delayed gate takes its row base 8 from the {true, 8} argument below and reads slot 3 - 2 =
    // 1, giving 21. Infinity must give 0 and not the clamp limit, so non-finite sums are handled
    // apart from large ones.
    const Case cases[] = {
        {"gain and offset", {from(1, 3.0f, 0.5f)}, {0, 1}, 6.5f},
        {"two connections add", {from(0, 2.0f), from(1, -1.0f, 0.25f)}, {0, 2}, -0.75f},
        {"a large sum is clamped", {from(2, 1.0f)}, {0, 1}, 1e6f},
        {"a large negative sum is clamped", {from(4, 1.0f)}, {0, 1}, -1e6f},
        {"NaN gives 0", {from(3, 1.0f)}, {0, 1}, 0.0f},
        {"infinity gives 0", {from(5, 1.0f)}, {0, 1}, 0.0f},
        {"the binary64 gain and offset", {wide_gain}, {0, 1}, 2.25f},
        {"only the binding's run counts", {from(1, 1.0f), from(0, 1.0f)}, {1, 1}, 0.5f},
        {"one sample back", {delayed(0, 1)}, {0, 1}, 12.0f},
        {"three back, second row", {delayed(8, 3, 2.0f)}, {0, 1}, 2.0f * 20.0f},
        {"the delay wraps the row", {delayed(8, 7)}, {0, 1}, 24.0f},
        {"frequency", {}, {0, 0, 1}, 440.0f},
        {"gate", {}, {0, 0, 2}, 1.0f},
        {"delayed gate", {}, {0, 0, 2, 0, 2}, 21.0f},
        {"constant", {}, {0, 0, 3}, 1.0f},
        {"unknown kind", {}, {0, 0, 9}, 0.0f},
        {"kind 0", {}, {0, 0, 0}, 0.0f},
    };
    const TimingState t = ring_at_cursor(3);
    for (const Case& c : cases) {
        // The filler differs from every expected value, so the cases that want 0 prove that a 0
        // was written and not that the input was skipped.
        float out[1] = {-99.0f};
        t.gather_inputs({&c.binding, 1}, c.connections, {true, 8}, {440.0f, 1.0f}, sources, out);
        EXPECT_EQ(out[0], c.want) << c.what;
    }
}

TEST(TimingState, AliasReadsAnEarlierInputOfTheSameSample) {
    const TimingState t = ring_at_cursor(0);
    const std::vector<InputConnection> connections = {from(0, 3.0f)};
    // Kind 4 copies an input already gathered in this call, chosen by the fourth field. The third
    // binding copies the second, itself a copy of the first, so bindings must be resolved in order
    // for 0.5 * 3 = 1.5 to reach all three.
    const InputBinding bindings[] = {{0, 1}, {0, 0, 4, 0}, {0, 0, 4, 1}, {0, 0, 3}};
    const float sources[] = {0.5f};
    float out[4] = {};
    t.gather_inputs(bindings, connections, {}, {}, sources, out);
    EXPECT_EQ(out[0], 1.5f);
    EXPECT_EQ(out[1], 1.5f);
    EXPECT_EQ(out[2], 1.5f);
    EXPECT_EQ(out[3], 1.0f);
    // Only min(bindings, outputs) inputs are written.
    float two[2] = {-1.0f, -1.0f};
    t.gather_inputs({bindings + 3, 1}, connections, {}, {}, sources, two);
    EXPECT_EQ(two[0], 1.0f);
    EXPECT_EQ(two[1], -1.0f);
}

// The second argument of each EXPECT_DEATH is matched against the error output, so these cases pin
// which check stops the process as well as the fact that it stops. Rewording a check's message
// breaks them.
TEST(TimingState, BrokenBindingsStop) {
    const TimingState t = ring_at_cursor(0);
    const float sources[] = {0.5f};
    float out[1] = {};
    const InputBinding one{0, 1};
    const InputConnection far = from(1, 1.0f);
    EXPECT_DEATH(t.gather_inputs({&one, 1}, {&far, 1}, {}, {}, sources, out), "input source index");
    // The ring has slots 0 to 15, so a row base of 16 starts just past its end.
    const InputConnection outside = delayed(16, 1);
    EXPECT_DEATH(t.gather_inputs({&one, 1}, {&outside, 1}, {}, {}, sources, out), "timing ring index");
    // A gate with a delay of 1, while the default gate history argument names no row to read it
    // from.
    const InputBinding gate{0, 0, 2, 0, 1};
    EXPECT_DEATH(t.gather_inputs({&gate, 1}, {}, {}, {}, sources, out), "compiler bound gate history");
    // The run asks for two connections and the call supplies one.
    const InputBinding beyond{0, 2};
    EXPECT_DEATH(t.gather_inputs({&beyond, 1}, {&far, 1}, {}, {}, sources, out), "input connection index");
    EXPECT_DEATH(TimingState::create({16, 8}, {24, 8}), "timing plan ring length");
    EXPECT_DEATH(TimingState::create({18, 6}, {18, 6}), "timing ring row length is a power of two");
}

TEST(PerformanceSignals, LayerSums) {
    struct Case {
        const char* what;
        std::size_t signal;
        double channel, note, expression;
        bool note_on, expression_on;
        double want;
    };
    // Signal 0 is the pitch offset and keeps its sum as it is; signals 1 to 3 are limited to 0..1.
    // In the last row plain double addition would round 1 + 2^-60 to 1 and end at 0, so the three
    // layers have to be summed without losing the small term.
    const Case cases[] = {
        {"channel alone", 1, 0.4, 0.3, 0.2, false, false, 0.4},
        {"channel and note", 1, 0.25, 0.5, 0.2, true, false, 0.75},
        {"all three", 2, 0.125, 0.25, 0.5, true, true, 0.875},
        {"the expression layer needs the note layer", 2, 0.125, 0.25, 0.5, false, true, 0.125},
        {"clamped to 1", 3, 0.75, 0.5, 0.0, true, false, 1.0},
        {"clamped to 0", 1, -0.5, 0.0, 0.0, true, false, 0.0},
        {"pitch offset unclamped", 0, -3.0, -2.5, 7.25, true, true, 1.75},
        {"pitch offset exact beyond rounding", 0, 1.0, 0x1p-60, -1.0, true, true, 0x1p-60},
    };
    for (const Case& c : cases) {
        PerformanceSignals s = PerformanceSignals::create(48000.0f);
        // With coefficient 1 every smoother reaches its target on the first read, so one call to
        // `value` shows the plain layer sum.
        for (auto* layer : {&s.channel, &s.note, &s.expression})
            for (auto& smoother : *layer) smoother.coefficient = 1.0;
        s.channel[c.signal].target = c.channel;
        s.note[c.signal].target = c.note;
        s.expression[c.signal].target = c.expression;
        s.note_values_present = c.note_on;
        s.expression_active = c.expression_on;
        EXPECT_EQ(s.value(c.signal), c.want) << c.what;
    }
    // A smoother moves by its coefficient toward the target; coefficient 1 jumps in one sample.
    PerformanceSignals s = PerformanceSignals::create(48000.0f);
    s.channel[1].coefficient = 0.25;
    s.channel[1].target = 1.0;
    // Reading also advances the smoother, so two reads are two samples: 0.25 * 1 = 0.25, then 0.25
    // + 0.25 * 0.75 = 0.4375.
    EXPECT_EQ(s.value(1), 0.25);
    EXPECT_EQ(s.value(1), 0.4375);
    EXPECT_DEATH(s.value(4), "performance signal index");
}

TEST(Transport, TheCounterFoldsIntoTheBeatsAndRestartsAtZero) {
    VoiceTransport t;
    t.playing = true;
    t.sample_rate = 48000.0;
    t.tempo_quarters_per_minute = 90.0;
    // Starts two steps before the 128-bit counter wraps. The first step reaches its maximum with
    // the start position still 0; the second wraps to 0 and must move all 2^128 samples into the
    // start position, at 90 / (60 * 48000) quarters each, so that the beat position does not jump
    // back.
    t.elapsed_samples = ~uint128{0} - 1;
    advance_transport(t);
    EXPECT_TRUE(t.elapsed_samples == ~uint128{0});
    EXPECT_EQ(t.start_position_quarters, 0.0);
    advance_transport(t);
    EXPECT_TRUE(t.elapsed_samples == 0);
    EXPECT_EQ(t.start_position_quarters, 0x1p128 * 90.0 / (60.0 * 48000.0));
    advance_transport(t);
    EXPECT_TRUE(t.elapsed_samples == 1);
    // A stopped transport keeps its count.
    t.playing = false;
    advance_transport(t);
    EXPECT_TRUE(t.elapsed_samples == 1);
}

TEST(WideCarrier, SizesComeFromThePlan) {
    ModularProgram program;
    program.signal_precision = ValuePrecision::Binary64;
    const WideGraphShape shape{6, 3, TimingLayout{32, 8}};
    CarrierPlan plan{6, 3, 4, 2, TimingLayout{32, 8}};
    WideCarrier c = WideCarrier::create(program, shape, 48000.0f, plan);
    EXPECT_EQ(c.lanes.size(), 6u);
    EXPECT_EQ(c.inputs.size(), 3u);
    EXPECT_EQ(c.narrow_inputs.size(), 4u);
    EXPECT_EQ(c.narrow_outputs.size(), 2u);
    ASSERT_TRUE(c.transport.has_value());
    EXPECT_EQ(c.transport->values.size(), 32u);
    // Rows of 8 are indexed by masking with 8 - 1 = 7, which is why a row length must be a power
    // of two.
    EXPECT_EQ(c.transport->mask, 7u);
    c.lanes[2] = 1.0;
    c.transport->values[5] = 2.0;
    c.clear();
    EXPECT_EQ(c.lanes[2], 0.0);
    EXPECT_EQ(c.transport->values[5], 0.0);

    // Three disagreements that stop construction: a plan with timing for a shape without it, 7
    // planned lanes against the shape's 6, and a program whose signal precision was not set to
    // binary64.
    EXPECT_DEATH(WideCarrier::create(program, {6, 3, std::nullopt}, 48000.0f, plan), "wide timing plan");
    EXPECT_DEATH(WideCarrier::create(program, shape, 48000.0f, CarrierPlan{7, 3}), "wide carrier lane count");
    ModularProgram narrow;
    EXPECT_DEATH(WideCarrier::create(narrow, shape, 48000.0f, plan), "compiled wide carrier domain");
}

}  // namespace
}  // namespace velmora::synth::modular
