/*
 * Runs single nodes through the binary32 and the wide dispatcher and compares the results with
 * worked values, with a reference object or with each other. A test describes a CompiledNode,
 * build plans its storage and initialises a runtime, and the render calls then change that
 * runtime's state frame by frame, so tests that compare two paths build a separate runtime for
 * each. Other tests copy a checkpoint from one state to another. The death tests check that a
 * mismatched shape, precision, value list or scratch span stops the process with a given message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "velmora/synth/modular/nodes/node_dispatch.hpp"
#include "velmora/synth/modular/nodes/note_start.hpp"
#include "velmora/synth/modular/nodes/render_contract.hpp"

namespace velmora::synth::modular {
namespace {

using V = ValuePrecision;

struct Built {
    CompiledNode node;
    NodeStorageRecipe recipe;
    NodeRuntime runtime;
};

// The list follows parameter_specs in order and length. Both matter: tests replace single values
// by their slot index, and init_all stops on a list that is one value short.
std::vector<ParameterValue> defaults(const NodeKind& kind, bool wide = false) {
    std::vector<ParameterValue> values;
    for (const ParameterSpec& spec : kind.parameter_specs())
        values.push_back(wide ? ParameterValue::binary64(spec.default_value) : ParameterValue::binary32(spec.default_value));
    return values;
}

// Planning comes first, because init_all takes the recipe and checks it against the node.
// precision goes to the planner alone while each value carries its own width, so a fully wide
// build passes wide defaults as well, as the math test does.
Built build(CompiledNode node, std::vector<ParameterValue> values, V precision = V::Binary32, std::uint32_t seed = 1) {
    Built b{node, {}, {}};
    auto recipe = NodeStorageRecipe::plan(node, 48000.0f, precision);
    EXPECT_TRUE(recipe.has_value());
    b.recipe = *recipe;
    // The span handed on takes its length from node.inputs, so a node built here may have up to 32
    // inputs.
    bool connected[32] = {};
    for (std::size_t i = 0; i < node.inputs && i < 32; ++i) connected[i] = true;
    b.runtime = init_all(b.recipe, node, 48000.0, values, seed, std::span<const bool>(connected, node.inputs));
    return b;
}

Built build(NodeKind kind, std::uint8_t inputs = 0) {
    CompiledNode node;
    node.kind = kind;
    node.inputs = inputs;
    return build(node, defaults(kind));
}

// Comparing bits is stricter than comparing floats: it tells 0.0 from -0.0 and lets two identical
// NaN patterns match. memcpy reads the pattern without breaking the aliasing rules.
std::uint32_t bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// build passes seed 1. The usual xorshift32 shifts (13 left, 17 right, 5 left) take 1 to 8193,
// leave it at 8193, then give 8193 ^ 262176 = 270369.
TEST(NodeDispatch, NoiseAdvancesItsWordByTheXorshift) {
    Built noise = build(NodeKind::noise());
    noise.runtime.controls[0] = 0.5f;
    float out[1] = {7.0f};
    RenderStatistics stats;
    ASSERT_TRUE(Binary32Dispatch::render_node(noise.runtime, {}, false, {}, false, 48000.0f, out, stats));
    EXPECT_EQ(std::get<WhiteNoiseNode>(noise.runtime.state.value).word, 270369u);
    // Shifting by 8 leaves 24 bits, which a float holds exactly: 270369 >> 8 is 1056, 1056 / 2^23
    // - 1 is about -0.999874, and control 0 halves it.
    EXPECT_EQ(out[0], ((270369u >> 8) * 0x1p-23f - 1.0f) * 0.5f);
    EXPECT_NEAR(out[0], -0.9998741f * 0.5f, 1e-7f);
}

// Input 0 is the signal and input 1 the trigger. Frame 1 takes 0.4 as the trigger rises; frames 2
// and 3 keep it because the trigger has not fallen. At 0.2 it counts as low, which arms the node
// again, so 0.5 in frame 5 is a new rise and takes 0.9.
TEST(NodeDispatch, SampleHoldSamplesOnceWhileTheTriggerStaysHigh) {
    Built hold = build(NodeKind::sample_hold(), 2);
    RenderStatistics stats;
    const float frames[][2] = {{0.3f, 0.0f}, {0.4f, 1.0f}, {0.6f, 1.0f}, {0.7f, 1.0f}, {0.8f, 0.2f}, {0.9f, 0.5f}};
    const float expected[] = {0.0f, 0.4f, 0.4f, 0.4f, 0.4f, 0.9f};
    for (std::size_t f = 0; f < std::size(frames); ++f) {
        float out[1] = {};
        ASSERT_TRUE(Binary32Dispatch::render_node(hold.runtime, frames[f], false, {}, false, 48000.0f, out, stats));
        EXPECT_EQ(out[0], expected[f]) << "frame " << f;
    }
}

// Two builds of the same kind get the same signal, one as floats and one as doubles that the wide
// dispatcher narrows into scratch. Both keep their state over 200 frames, so a small difference in
// one frame can also show up in later ones.
TEST(NodeDispatch, TheNarrowedPathEqualsTheBinary32PathBitForBit) {
    const std::pair<NodeKind, std::size_t> kinds[] = {{NodeKind::filter(FilterMode::Lowpass), 1},
                                                      {NodeKind::wavefolder(), 4},
                                                      {NodeKind::ladder_filter(LadderMode::Lowpass), 8},
                                                      {NodeKind::oscillator(Waveform::Saw), 1}};
    for (const auto& [kind, outputs] : kinds) {
        SCOPED_TRACE(std::string(node_kind_name(static_cast<std::uint8_t>(kind.discriminant()))));
        Built narrow = build(kind, 8);
        Built wide = build(kind, 8);
        RenderStatistics stats;
        float scratch_in[8], scratch_out[8];
        VoiceFrameContext<float> voice32;
        VoiceFrameContext<double> voice64;
        voice32.performance[1] = 60.0f;
        voice64.performance[1] = 60.0;
        bool sounded = false;
        for (int f = 0; f < 200; ++f) {
            float in32[8] = {};
            double in64[8] = {};
            in64[0] = std::sin(0.05 * f) * 0.8;
            // The float input is the rounded double, the same value that narrowing gives. A sine
            // computed in float could differ in its last bit, and the two paths would then start
            // from different input.
            in32[0] = static_cast<float>(in64[0]);
            float out32[8] = {};
            double out64[8] = {};
            ASSERT_TRUE(Binary32Dispatch::render_node(narrow.runtime, in32, false, voice32, false, 48000.0f,
                                                      std::span<float>(out32, outputs), stats));
            ASSERT_TRUE(WideDispatch::render_node(wide.runtime, in64, false, voice64, false, 48000.0f,
                                                  std::span<double>(out64, outputs), scratch_in, scratch_out, stats, false));
            for (int o = 0; o < 8; ++o) ASSERT_EQ(bits(out32[o]), bits(static_cast<float>(out64[o]))) << f << " " << o;
            sounded = sounded || out32[0] != 0.0f;
        }
        // Two silent paths would also agree bit for bit, so at least one frame must give a nonzero
        // output.
        EXPECT_TRUE(sounded);
    }
}

// The runtime's frame order around unit delays: the stored value reaches output 0 before any
// node renders; input 0 is stored once every node has rendered.
TEST(NodeDispatch, AUnitDelayShowsItsInputOneFrameLaterWhateverItsTurn) {
    // The four combinations cover a delay that is skipped or rendered and a feeder that runs
    // before or after it. If a render let the input through, the case with the feeder first would
    // show 0.5 already in frame 0.
    for (bool delay_gets_turn : {false, true}) {
        for (bool feeder_first : {false, true}) {
            SCOPED_TRACE(std::to_string(delay_gets_turn) + std::to_string(feeder_first));
            Built delay = build(NodeKind::unit_delay(), 1);
            Built feeder = build(NodeKind::constant());
            feeder.runtime.controls[0] = 0.5f;
            float delay_out[1] = {}, feeder_out[1] = {};
            RenderStatistics stats;
            std::vector<float> seen;
            for (int frame = 0; frame < 3; ++frame) {
                delay_out[0] = std::get<UnitDelayState>(delay.runtime.state.value).value;
                auto render_feeder = [&] {
                    ASSERT_TRUE(Binary32Dispatch::render_node(feeder.runtime, {}, false, {}, false, 48000.0f, feeder_out, stats));
                };
                if (feeder_first) render_feeder();
                if (delay_gets_turn) {
                    const float in[1] = {feeder_out[0]};
                    ASSERT_TRUE(Binary32Dispatch::render_node(delay.runtime, in, false, {}, false, 48000.0f, delay_out, stats));
                }
                seen.push_back(delay_out[0]);
                if (!feeder_first) render_feeder();
                // Storing comes last, after this frame's output has been recorded: frame 0 shows
                // the initial 0 and stores 0.5, which frames 1 and 2 then show.
                std::get<UnitDelayState>(delay.runtime.state.value).value = sanitised_output(feeder_out[0]);
            }
            EXPECT_EQ(seen, (std::vector<float>{0.0f, 0.5f, 0.5f}));
        }
    }
}

// The runtime writes a delay's output before the nodes render, so the render call must leave the
// buffer alone. 0.25 stands for that written value; 0.75 would mean that the input came straight
// through, and 0 that the buffer was cleared.
TEST(NodeDispatch, AWideUnitDelayKeepsWhatTheRuntimeWrote) {
    CompiledNode node;
    node.kind = NodeKind::unit_delay();
    node.signal_law = SignalLaw::Binary64;
    node.inputs = 1;
    Built delay = build(node, defaults(node.kind));
    double out[1] = {0.25};
    const double in[1] = {0.75};
    float scratch[4];
    RenderStatistics stats;
    ASSERT_TRUE(WideDispatch::render_node(delay.runtime, in, false, {}, false, 48000.0f, out, scratch, scratch, stats, true));
    EXPECT_EQ(out[0], 0.25);
}

// A refused render still clears its output: 3 becomes 0 in both precisions, so a value left in the
// buffer is not taken for this frame's result.
TEST(NodeDispatch, ASlotWithoutRenderCodeIsRefusedInBothPrecisions) {
    NodeRuntime empty;
    empty.state.family = StateFamily::Wavetable;
    empty.state.value = UnavailableFamily{};
    float out[1] = {3.0f};
    RenderStatistics stats;
    const auto narrow = Binary32Dispatch::render_node(empty, {}, false, {}, false, 48000.0f, out, stats);
    ASSERT_FALSE(narrow.has_value());
    EXPECT_EQ(narrow.error().failure, DispatchFailure::FamilyUnavailable);
    EXPECT_EQ(out[0], 0.0f);
    double wide_out[1] = {3.0};
    float scratch[4];
    const auto wide = WideDispatch::render_node(empty, {}, false, {}, false, 48000.0f, wide_out, scratch, scratch,
                                                stats, true);
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide_out[0], 0.0);
}

// The envelope, LFO, FM, partial-bank and unison families render in both dispatchers, and the
// narrowed path gives the binary32 path's bits.
TEST(NodeDispatch, VoicePartFamiliesRenderAndNarrowExactly) {
    struct Case {
        NodeKind kind;
        std::uint8_t inputs, outputs;
        std::vector<float> in;
    };
    const std::vector<Case> cases = {
        {NodeKind::lfo(LfoShape::Triangle), 0, 1, {}},
        {NodeKind::fm_operator(), 4, 1, {330, 0, 0, 0.2f}},
        {NodeKind::envelope(), 1, 1, {1}},
        {NodeKind::contour_envelope(), 1, 1, {1}},
        {NodeKind::additive(3), 5, 1, {220, 0, 0, 0, 1}},
        {NodeKind::unison(Waveform::Saw, 3), 6, 5, {220, 0, 0, 0, 0, 0}},
        {NodeKind::function_generator(3, FunctionMode::Gated), 5, 9, {1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(node_kind_name(static_cast<std::uint8_t>(c.kind.discriminant()))));
        CompiledNode node;
        node.kind = c.kind;
        node.inputs = c.inputs;
        node.outputs = c.outputs;
        Built narrow = build(node, defaults(c.kind));
        Built wide = build(node, defaults(c.kind));
        Built twin = build(node, defaults(c.kind));
        EXPECT_TRUE(family_available(narrow.recipe.family));
        std::vector<float> twin_out(c.outputs);
        std::vector<float> out32(c.outputs);
        std::vector<double> out64(c.outputs);
        std::vector<double> in64(c.in.begin(), c.in.end());
        // Sixteen floats cover the largest needs among these cases, six inputs and nine outputs;
        // the narrowed path stops the process when a span is too short.
        std::vector<float> scratch_in(16), scratch_out(16);
        RenderStatistics stats;
        VoiceFrameContext<float> voice32;
        VoiceFrameContext<double> voice64;
        double energy = 0.0;
        for (int n = 0; n < 400; ++n) {
            // From frame 200 on, a checkpoint twin of the binary32 node replays it.
            if (n == 200) NodeState::copy_checkpoint(narrow.runtime.state, twin.runtime.state);
            ASSERT_TRUE(Binary32Dispatch::render_node(narrow.runtime, c.in, n == 0, voice32, false, 48000.0f, out32, stats));
            ASSERT_TRUE(WideDispatch::render_node(wide.runtime, in64, n == 0, voice64, false, 48000.0f, out64, scratch_in,
                                                  scratch_out, stats, true));
            // The twin has rendered nothing before the copy, so its match from frame 200 on
            // depends on the checkpoint carrying all the state that the render reads.
            if (n >= 200) {
                ASSERT_TRUE(Binary32Dispatch::render_node(twin.runtime, c.in, false, voice32, false, 48000.0f, twin_out, stats));
                ASSERT_EQ(twin_out, out32) << n;
            }
            for (std::size_t k = 0; k < c.outputs; ++k) {
                ASSERT_EQ(static_cast<double>(out32[k]), out64[k]) << n << " output " << k;
                energy += out64[k] * out64[k];
            }
        }
        EXPECT_GT(energy, 0.0);
    }
}

// The reference source is rendered once a frame in step with the node, because both carry state
// from call to call. The two are compared as doubles for exact equality, so a detour through float
// would show as a difference.
TEST(NodeDispatch, TheWideFmOperatorRendersNatively) {
    CompiledNode node;
    node.kind = NodeKind::fm_operator();
    node.fm_law = SignalPrecision::Binary64;
    node.inputs = 4;
    Built fm = build(node, defaults(node.kind));
    ASSERT_EQ(fm.recipe.family, StateFamily::FmOperatorWide);
    Fm64Source reference = Fm64Source::make(48000.0f, 0.0, 0);
    std::vector<double> controls;
    for (const ParameterValue& v : defaults(node.kind)) controls.push_back(v.as_f64());
    const double in[4] = {1000, 0, 0, 0};
    double out[1];
    float scratch[4];
    RenderStatistics stats;
    for (int n = 0; n < 50; ++n) {
        ASSERT_TRUE(WideDispatch::render_node(fm.runtime, in, false, {}, false, 48000.0f, out, scratch, scratch, stats, true));
        ASSERT_EQ(out[0], reference.render(in, controls)) << n;
    }
}

TEST(NodeDispatch, TheWideFunctionGeneratorRendersNatively) {
    CompiledNode node;
    node.kind = NodeKind::function_generator(2, FunctionMode::OneShot);
    node.function_binary64 = true;
    node.parameter_law = ParameterLaw::Binary64;
    node.inputs = 5;
    node.outputs = 9;
    std::vector<ParameterValue> values = defaults(node.kind, true);
    values[function_slot::first_segment] = ParameterValue::binary64(0.125);  // a 6-sample first segment
    Built generator = build(node, values, V::Binary64);
    ASSERT_EQ(generator.recipe.family, StateFamily::FunctionGeneratorWide);
    std::vector<double> controls;
    for (const ParameterValue& v : values) controls.push_back(v.as_f64());
    FunctionGeneratorNode reference = FunctionGeneratorNode::make64(48000.0, 2, false, controls);
    reference.note_start(controls);
    // Both generators need their note start before the first frame, the node through the free
    // function and the reference through its own method. The inputs stay at zero throughout, so
    // this is the one event that either of them gets.
    note_start(generator.runtime, node.kind, std::vector<float>(controls.begin(), controls.end()));
    const double in[5] = {0, 0, 0, 0, 0};
    double out[9], expected[9];
    float scratch[16];
    RenderStatistics stats;
    // Thirty frames run well past the first segment (0.125 ms * 48 samples per ms = 6), so the
    // passage into the second one is compared too.
    for (int n = 0; n < 30; ++n) {
        ASSERT_TRUE(WideDispatch::render_node(generator.runtime, in, false, {}, false, 48000.0f, out, scratch, scratch,
                                              stats, true));
        reference.render(in, controls, expected);
        for (int k = 0; k < 9; ++k) ASSERT_EQ(out[k], expected[k]) << n << " output " << k;
    }
}

// In double 0.1 + 0.2 gives 0.30000000000000004, while a sum taken in floats lands near
// 0.30000001, so exact equality shows which arithmetic was used.
TEST(NodeDispatch, NativeWideFamiliesRenderInBinary64) {
    CompiledNode node;
    node.kind = NodeKind::math(MathOperation::Add);
    node.parameter_law = ParameterLaw::Binary64;
    node.inputs = 2;
    Built math = build(node, defaults(node.kind, true), V::Binary64);
    ASSERT_FALSE(math.runtime.wide_controls.empty());
    const double in[2] = {0.1, 0.2};
    double out[1] = {};
    float scratch[4];
    RenderStatistics stats;
    ASSERT_TRUE(WideDispatch::render_node(math.runtime, in, false, {}, false, 48000.0f, out, scratch, scratch, stats, true));
    EXPECT_EQ(out[0], 0.1 + 0.2);  // not the binary32 sum
}

class NodeDispatchDeathTest : public ::testing::Test {
protected:
    // The threadsafe style runs the test program again for each death assertion and repeats the
    // test up to that point, so the setup before an assertion has to give the same result each
    // time.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// One row planned for a vca node is offered with a single thing wrong at a time: another kind,
// another source law, then one value too few. The expected text is matched against stderr, so
// rewording one of these messages in the library breaks the test.
TEST_F(NodeDispatchDeathTest, StorageRowsMustBelongToTheirNode) {
    CompiledNode vca;
    vca.kind = NodeKind::vca();
    const auto row = NodeStorageRecipe::plan(vca, 48000.0f, V::Binary32);
    ASSERT_TRUE(row.has_value());
    CompiledNode mixer;
    mixer.kind = NodeKind::mixer();
    const auto values = defaults(vca.kind);
    EXPECT_DEATH((void)init_all(*row, mixer, 48000.0, values, 1, {}), "node storage kind");
    CompiledNode moment = vca;
    moment.source_law = OscillatorNumerics::Moment20;
    EXPECT_DEATH((void)init_all(*row, moment, 48000.0, values, 1, {}), "node storage source law");
    auto short_values = values;
    short_values.pop_back();
    EXPECT_DEATH((void)init_all(*row, vca, 48000.0, short_values, 1, {}), "complete control catalog");
}

// Several separate switches make a node wide, and each refusal has its own message. For the state
// variable filter filter_binary64 is enough, with signal_law left at its default; sample hold is
// refused on account of signal_law.
TEST_F(NodeDispatchDeathTest, WideFamiliesCannotEnterTheBinary32Dispatcher) {
    CompiledNode svf;
    svf.kind = NodeKind::state_variable_filter();
    svf.filter_binary64 = true;
    svf.inputs = 4;
    Built filter = build(svf, defaults(svf.kind));
    float out[4] = {};
    const float in[4] = {};
    RenderStatistics stats;
    EXPECT_DEATH((void)Binary32Dispatch::render_node(filter.runtime, in, false, {}, false, 48000.0f, out, stats),
                 "native wide filter cannot enter binary32 dispatcher");

    CompiledNode hold;
    hold.kind = NodeKind::sample_hold();
    hold.signal_law = SignalLaw::Binary64;
    hold.inputs = 2;
    Built wide = build(hold, defaults(hold.kind));
    EXPECT_DEATH((void)Binary32Dispatch::render_node(wide.runtime, in, false, {}, false, 48000.0f, out, stats),
                 "wide value state requires precise signal dispatch");

    CompiledNode fm;
    fm.kind = NodeKind::fm_operator();
    fm.fm_law = SignalPrecision::Binary64;
    fm.signal_law = SignalLaw::Binary64;
    fm.inputs = 4;
    Built native_fm = build(fm, defaults(fm.kind));
    EXPECT_DEATH((void)Binary32Dispatch::render_node(native_fm.runtime, in, false, {}, false, 48000.0f, out, stats),
                 "native FM requires the validated wide entry");

    CompiledNode function;
    function.kind = NodeKind::function_generator(4, FunctionMode::OneShot);
    function.function_binary64 = true;
    function.signal_law = SignalLaw::Binary64;
    function.inputs = static_cast<std::uint8_t>(function_slot::inputs);
    Built native_function = build(function, defaults(function.kind));
    float wide_out[function_slot::outputs] = {};
    const float wide_in[function_slot::inputs] = {};
    EXPECT_DEATH((void)Binary32Dispatch::render_node(native_function.runtime, wide_in, false, {}, false, 48000.0f, wide_out,
                                                     stats),
                 "native function cannot enter binary32 dispatcher");
    // Its state refuses the binary32 render itself too.
    std::vector<double> values;
    for (const ParameterValue& v : defaults(function.kind)) values.push_back(v.as_f64());
    FunctionGeneratorNode node = FunctionGeneratorNode::make64(48000.0, 4, false, values);
    const std::vector<float> narrow(values.begin(), values.end());
    EXPECT_DEATH(node.render(std::span<const float>(wide_in), narrow, wide_out), "native function cannot enter binary32 dispatcher");
}

TEST_F(NodeDispatchDeathTest, NativeFunctionsAndFmKeepTheirCompiledForms) {
    // A binary64 function built from fewer values than its segments read.
    const std::vector<double> few(6, 0.0);
    EXPECT_DEATH((void)FunctionGeneratorNode::make64(48000.0, 4, false, few), "compiled native function values");
    // A checkpoint of a native FM source with another source law.
    Fm64Source live = Fm64Source::make(48000.0f, 0.0, 0);
    Fm64Source twin = Fm64Source::make(48000.0f, 0.0, 0);
    // Both sources are built alike, and changing the law in one of them leaves the rest equal, so
    // the law alone must stop the copy.
    twin.numerics = FmNumerics::Reconstructed20;
    EXPECT_DEATH(Fm64Source::copy_checkpoint(twin, live), "checkpoint program binds native FM source law");
}

// The node has four inputs. The first call offers two floats for them and plenty for the output;
// the second offers plenty for the inputs and none for the output. Each message can therefore come
// from one span alone.
TEST_F(NodeDispatchDeathTest, TheNarrowedPathNeedsScratchSpans) {
    Built filter = build(NodeKind::filter(FilterMode::Lowpass), 4);
    const double in[4] = {};
    double out[1] = {};
    float small[2];
    float enough[8];
    RenderStatistics stats;
    EXPECT_DEATH((void)WideDispatch::render_node(filter.runtime, in, false, {}, false, 48000.0f, out, small, enough, stats, true),
                 "compiled adapter input span");
    EXPECT_DEATH((void)WideDispatch::render_node(filter.runtime, in, false, {}, false, 48000.0f, out, enough,
                                                 std::span<float>(small, 0), stats, true),
                 "compiled adapter output span");
}

}  // namespace
}  // namespace velmora::synth::modular

namespace velmora::synth::modular {
namespace {

TEST(NodeCheckpoint, ATwinTakesTheLiveState) {
    Built live = build(NodeKind::sample_hold(), 2);
    Built twin = build(NodeKind::sample_hold(), 2);
    std::get<SampleHoldState>(live.runtime.state.value) = {0.75f, true};
    NodeState::copy_checkpoint(live.runtime.state, twin.runtime.state);
    EXPECT_EQ(std::get<SampleHoldState>(twin.runtime.state.value).held, 0.75f);

    Built bank = build(NodeKind::sample_hold_bank(3), 8);
    Built bank_twin = build(NodeKind::sample_hold_bank(3), 8);
    // The bank sits behind a unique_ptr, which cannot be copied, so a checkpoint has to carry the
    // bank's contents over to the twin.
    std::get<std::unique_ptr<HoldBank32>>(bank.runtime.state.value)->initialized = true;
    NodeState::copy_checkpoint(bank.runtime.state, bank_twin.runtime.state);
    EXPECT_TRUE(std::get<std::unique_ptr<HoldBank32>>(bank_twin.runtime.state.value)->initialized);
}

// Belonging to the same family is not enough for a copy: after the first check, both states share
// a family and differ in their construction count alone, 3 against 4 for the banks and 3 against 2
// for the pairs.
TEST_F(NodeDispatchDeathTest, ACheckpointOfAnotherShapeStops) {
    Built hold = build(NodeKind::sample_hold(), 2);
    Built noise = build(NodeKind::noise());
    EXPECT_DEATH(NodeState::copy_checkpoint(hold.runtime.state, noise.runtime.state), "checkpoint node state family");
    Built bank = build(NodeKind::sample_hold_bank(3), 8);
    Built other = build(NodeKind::sample_hold_bank(4), 8);
    EXPECT_DEATH(NodeState::copy_checkpoint(bank.runtime.state, other.runtime.state), "checkpoint");
    for (const auto& [a, b] : {std::pair{NodeKind::unison(Waveform::Saw, 3), NodeKind::unison(Waveform::Saw, 2)},
                               std::pair{NodeKind::additive(3), NodeKind::additive(2)},
                               std::pair{NodeKind::function_generator(3, FunctionMode::Gated),
                                         NodeKind::function_generator(2, FunctionMode::Gated)}}) {
        Built live = build(a);
        Built twin = build(b);
        EXPECT_DEATH(NodeState::copy_checkpoint(live.runtime.state, twin.runtime.state), "checkpoint construction shape");
    }
}

}  // namespace
}  // namespace velmora::synth::modular

namespace velmora::synth::modular {
namespace {

// Unlimited, 30000 Hz would move the phase by 30000 / 48000 = 0.625 a frame; the limit makes it
// 0.45. 48000.0f * 0.45f rounds to 21600 in float, while the same product kept in double is near
// 21599.9994. That shifts the step by about 1.2e-8, far outside the 1e-12 tolerance, so the test
// tells the two apart.
TEST(NodeDispatch, APreciseOscillatorIsLimitedInBinary32Arithmetic) {
    CompiledNode node;
    node.kind = NodeKind::oscillator(Waveform::Saw);
    node.tier = 2;
    node.inputs = 4;
    Built osc = build(node, defaults(node.kind));
    const double in[4] = {30000.0, 0.0, 0.0, 0.0};
    double out[1] = {};
    float scratch[4];
    RenderStatistics stats;
    const double start = std::get<OscillatorNode>(osc.runtime.state.value).phase();
    ASSERT_TRUE(WideDispatch::render_node(osc.runtime, in, false, {}, false, 48000.0f, out, scratch, scratch, stats, true));
    // This difference equals the step as long as the phase does not wrap between the two reads:
    // with a step of 0.45, a start below 0.55 stays under 1.
    const double step = std::get<OscillatorNode>(osc.runtime.state.value).phase() - start;
    EXPECT_NEAR(step, static_cast<double>(48000.0f * 0.45f) / 48000.0, 1e-12);
    ASSERT_TRUE(WideDispatch::render_node(osc.runtime, in, false, {}, false, 48000.0f, out, scratch, scratch, stats, true));
    EXPECT_NE(out[0], 0.0);
}

}  // namespace
}  // namespace velmora::synth::modular
