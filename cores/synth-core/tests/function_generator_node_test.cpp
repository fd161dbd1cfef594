/*
 * Drives a segmented envelope node at 8 kHz and checks its outputs sample by sample. Most tests
 * build a parameter table, change single slots, and send a list of per-frame inputs through a
 * shared helper that makes a fresh node in binary32 or binary64 form and returns one row of
 * outputs per frame. The last test calls the node directly, because it looks at the phase and
 * value between calls. Expected frame numbers follow from segments of 4 samples, so a change to
 * the sample rate or the default duration moves them all.
 */
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "node_contract.hpp"
#include "velmora/synth/modular/nodes/function_generator_node.hpp"

namespace velmora::synth::modular {
namespace {

namespace slot = function_slot;

// The default parameter table for n segments of 0.5 ms (4 samples at 8 kHz) with targets
// 1, 2, 3, ...
std::vector<double> defaults(std::size_t n) {
    // Ten leading values precede the segments, so the table holds 10 + 3n values. Both n - 1
    // entries index the last segment from 0, for example 2 for three segments; n must be at least
    // 1, since the unsigned subtraction would wrap at 0.
    std::vector<double> p = {0, 1, 0, 0, static_cast<double>(n - 1), 0, static_cast<double>(n - 1), 1, 1, 0};
    for (std::size_t i = 0; i < n; ++i) {
        // Each segment is a triple that starts with its duration in milliseconds, followed by its
        // target: 0.5 ms x 8 kHz = 4 samples.
        p.push_back(0.5);
        p.push_back(static_cast<double>(i + 1));
        p.push_back(0.0);
    }
    return p;
}

// One frame of node inputs; everything defaults to 0, so a test sets just what it exercises.
struct Input {
    double gate = 0, trigger = 0, reset = 0, freeze = 0, multiplier = 0;
};

// Renders the inputs frame by frame in the given form; outputs per frame.
std::vector<std::vector<double>> render(testing::RenderForm form, bool gated, const std::vector<double>& p,
                                        const std::vector<Input>& inputs) {
    // The segment count comes from the table length, three values a segment, so a table must hold
    // whole triples after the leading slots.
    const std::size_t n = (p.size() - slot::first_segment) / 3;
    // The binary32 form reads this rounded copy both when the node is made and on each render
    // call, so it has to live until the render ends.
    std::vector<float> p32(p.begin(), p.end());
    auto node = form == testing::RenderForm::Binary64
                    ? FunctionGeneratorNode::make64(8000.0, static_cast<std::uint8_t>(n), gated, p)
                    : FunctionGeneratorNode::make(8000.0, static_cast<std::uint8_t>(n), gated, p32);
    return testing::render_node(
        form, inputs.size(), slot::outputs,
        [&](std::size_t f) {
            // The order here is the node's input order: gate, trigger, reset, freeze, multiplier.
            const Input& i = inputs[f];
            return std::vector<double>{i.gate, i.trigger, i.reset, i.freeze, i.multiplier};
        },
        [&](std::span<const float> in, std::span<float> out) { node.render(in, p32, out); },
        [&](std::span<const double> in, std::span<double> out) { node.render(in, std::span<const double>(p), out); });
}

// The gate is high for frames 0 to high - 1, so its fall is seen at frame number high. A value of
// high above total would write past the end.
std::vector<Input> gate_for(std::size_t high, std::size_t total) {
    std::vector<Input> in(total);
    for (std::size_t i = 0; i < high; ++i) in[i].gate = 1;
    return in;
}

constexpr testing::RenderForm forms[] = {testing::RenderForm::Binary32, testing::RenderForm::Binary64};

TEST(FunctionGeneratorNode, OneShotRunsEverySegmentOnce) {
    for (const auto form : forms) {
        // The gate falls after 2 samples: no effect in one-shot mode.
        const auto out = render(form, false, defaults(3), gate_for(2, 14));
        // Segments take 4 samples each, so the three start at frames 0, 4 and 8 and the last one
        // ends at frame 11.
        EXPECT_EQ(out[0][3], 1.0) << "output 3 counts segments from 1";
        EXPECT_EQ(out[4][3], 2.0);
        EXPECT_EQ(out[8][3], 3.0);
        EXPECT_EQ(out[3][5], 1.0) << "segment 1 ended at its fourth sample";
        EXPECT_EQ(out[11][1], 3.0);
        EXPECT_EQ(out[11][7], 1.0) << "finished";
        EXPECT_EQ(out[11][3], 0.0) << "0 once finished";
        EXPECT_EQ(out[11][4], 0.0);
        EXPECT_EQ(out[12][2], 1.0) << "progress 1 when finished";
    }
}

TEST(FunctionGeneratorNode, GatedFallJumpsToTheLastSegment) {
    for (const auto form : forms) {
        const auto out = render(form, true, defaults(3), gate_for(2, 8));
        // Two of four samples toward the target 1 give 0.5 before the gate falls at frame 2.
        EXPECT_EQ(out[1][1], 0.5);
        EXPECT_EQ(out[2][3], 3.0) << "the release segment is the last";
        // The release glides from 0.5 to 3, a distance of 2.5, and its first of four samples
        // covers a quarter of it: 1.125. The target is then reached at frame 5.
        EXPECT_EQ(out[2][1], 0.5 + 0.25 * 2.5) << "gliding from the current value";
        EXPECT_EQ(out[5][1], 3.0);
        EXPECT_EQ(out[5][7], 1.0);
    }
}

TEST(FunctionGeneratorNode, HoldAfterTheLastSegmentUntilTheFall) {
    for (const auto form : forms) {
        auto p = defaults(2);
        // The hold slot counts segments from 1, which leaves 0 in the default table to mean no
        // hold.
        p[slot::hold] = 2;  // the segment count
        const auto out = render(form, false, p, gate_for(20, 22));
        // Two segments of 4 samples reach the target 2 at frame 7; the value then waits for the
        // gate, which falls at frame 20.
        EXPECT_EQ(out[7][1], 2.0);
        EXPECT_EQ(out[19][2], 1.0) << "holding";
        EXPECT_EQ(out[19][4], 1.0) << "active";
        EXPECT_EQ(out[19][3], 2.0);
        EXPECT_EQ(out[20][7], 1.0) << "finished once the gate fell";
    }
}

TEST(FunctionGeneratorNode, MultiplierFloorAndGainOffset) {
    for (const auto form : forms) {
        auto p = defaults(1);
        p[slot::first_segment] = 1000.0;  // 1 s
        p[slot::gain] = 2.0;
        p[slot::offset] = 0.5;
        std::vector<Input> in(10);
        // The gate stays low throughout, so the trigger alone starts the envelope.
        in[0].trigger = 1;
        for (auto& i : in) i.multiplier = -5.0;  // 1 - 5 is floored to 0.001: 8 samples
        auto out = render(form, false, p, in);
        // 1000 ms x 0.001 at 8 kHz: 8 samples; the binary32 floor 0.001f gives 8.0000004, so 9.
        const int samples = form == testing::RenderForm::Binary64 ? 8 : 9;
        // Frame 3 is the fourth sample of a rise from 0 to 1, so the value is 4/8 in binary64 and
        // 4/9 in binary32.
        EXPECT_FLOAT_EQ(static_cast<float>(out[3][1]), 4.0f / static_cast<float>(samples));
        EXPECT_FLOAT_EQ(static_cast<float>(out[3][0]), 2.0f * 4.0f / static_cast<float>(samples) + 0.5f)
            << "gain x value + offset";
        EXPECT_EQ(out[samples - 2][7], 0.0);
        EXPECT_EQ(out[samples - 1][7], 1.0);
        // An infinite multiplier input counts as no change, so the segment lasts 8000 samples
        // again and progress at frame 7 is 8/8000.
        for (auto& i : in) i.multiplier = std::numeric_limits<double>::infinity();  // 1 s again
        out = render(form, false, p, in);
        EXPECT_EQ(out[8][7], 0.0);
        EXPECT_FLOAT_EQ(static_cast<float>(out[7][2]), 8.0f / 8000.0f);
    }
}

TEST(FunctionGeneratorNode, ResetAndNoteStart) {
    auto p = defaults(2);
    p[slot::initial] = 0.25;
    auto node = FunctionGeneratorNode::make64(8000.0, 2, true, p);
    // A note start counts as a high gate, which is why the low gate in the next render is taken as
    // a fall.
    node.note_start(std::span<const double>(p));
    EXPECT_EQ(node.f64.phase(), envelope::MsegPhase::Running);
    EXPECT_EQ(node.f64.value(), 0.25) << "restart from the initial value";
    std::array<double, 5> low{};
    std::array<double, 9> out{};
    node.render(low, std::span<const double>(p), out);
    EXPECT_EQ(out[3], 2.0) << "a low gate after the note start is a fall: the release jump";
    node.reset(std::span<const double>(p));
    EXPECT_EQ(node.f64.phase(), envelope::MsegPhase::Idle);
    // Out-of-range slots are brought into range: 7.9 becomes loop mode 2, -1 and NaN become 0, and
    // 0.49 counts as off. The hold slot of 300 is limited to 255 and, counted from 0, gives
    // segment 254.
    const auto config = function_config<float>(std::vector<float>{0, 1, 7.9f, -1, std::nanf(""), 300, 1, 0.49f}, 0.0f);
    EXPECT_EQ(config.loop_mode, 2);
    EXPECT_EQ(config.first_loop, 0);
    EXPECT_EQ(config.last_loop, 0);
    EXPECT_TRUE(config.hold_enabled);
    EXPECT_EQ(config.hold_segment, 254);
    EXPECT_FALSE(config.restart_at_initial);
}

}  // namespace
}  // namespace velmora::synth::modular
