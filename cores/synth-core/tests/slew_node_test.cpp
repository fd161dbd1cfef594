/*
 * Tests the slew node, which moves its output towards a target at limited rise and fall rates or
 * by a time constant. A helper feeds frames of inputs through the binary64 form, and other tests
 * call the render forms directly. Output 0 is the scaled value, output 1 the plain one, and
 * outputs 2 to 4 flag rising, falling and moving. The node keeps its position between renders, so
 * the order of frames is part of each expectation.
 */
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "node_contract.hpp"
#include "velmora/synth/modular/nodes/slew_node.hpp"

namespace velmora::synth::modular {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Frame = std::array<double, 6>;  // target, reset, follow, hold, rise offset, fall offset

// Renders one slew node in binary64 with binary64 parameters; returns every frame's outputs.
std::vector<std::vector<double>> run(SlewNode& node, const std::array<double, 6>& p, const std::vector<Frame>& frames) {
    return testing::render_node(
        testing::RenderForm::Binary64, frames.size(), SlewNode::outputs,
        [&](std::size_t f) { return std::vector<double>(frames[f].begin(), frames[f].end()); }, {},
        [&](std::span<const double> in, std::span<double> out) { node.render(in, std::span<const double>(p), out); });
}

TEST(SlewNode, RateTwentyFourRisesExactlyOneTwoThousandthPerSample) {
    // A rate of 24 per second at 48000 samples per second is 1/2000 per sample. The target of 1 is
    // thus reached at frame 1999, and the two frames after it show the node at rest.
    const std::array<float, 6> p32{24, 36, 0, 0, 1, 0};
    const std::array<double, 6> p{24, 36, 0, 0, 1, 0};
    SlewNode node = SlewNode::make(48000.0f, 0, p32);
    const auto out = run(node, p, std::vector<Frame>(2002, Frame{1, 0, 0, 0, 0, 0}));
    for (std::size_t k = 0; k < 2000; ++k) {
        // The compensated sum keeps within one step of rounding of (k + 1) / 2000.
        const double exact = static_cast<double>(k + 1) / 2000.0;
        // The distance to the next double above the exact value is the allowed error, so the bound
        // follows the size of the output. Plain repeated addition could drift further over 2000
        // steps.
        ASSERT_LE(std::fabs(out[k][1] - exact), std::nextafter(exact, 2.0) - exact) << k;
        ASSERT_EQ(out[k][2], 1.0) << k;
        ASSERT_EQ(out[k][4], 1.0) << k;
    }
    EXPECT_EQ(out[1999][1], 1.0);
    for (std::size_t k = 2000; k < 2002; ++k) {
        EXPECT_EQ(out[k][1], 1.0);
        EXPECT_EQ(out[k][2], 0.0);
        EXPECT_EQ(out[k][4], 0.0);
    }
}

TEST(SlewNode, TimeConstantCoversOneMinusOneOverEInOneTimeConstant) {
    const std::array<float, 6> p32{1000, 1000, 0, 0, 1, 0};
    SlewNode node = SlewNode::make(48000.0f, 1, p32);
    std::vector<float> out(5);
    const std::array<float, 6> in{1, 0, 0, 0, 0, 0};
    // 48000 renders at 48 kHz last one second, which is the time constant of 1000 given in
    // milliseconds.
    for (int k = 0; k < 48000; ++k) node.render(in, p32, out);
    // Reads the law's own binary64 state, because a float output near 0.63 could not resolve a
    // tolerance of 1e-9.
    EXPECT_NEAR(node.law.output, 1.0 - std::exp(-1.0), 1e-9);
}

struct GateCase {
    const char* name;
    std::uint8_t mode;
    std::array<double, 6> parameters;
    std::vector<Frame> frames;
    std::vector<double> y;  // output 1 after each frame
    std::vector<std::array<double, 3>> flags;  // rising, falling, moving; empty: not checked
};

TEST(SlewNode, GatesAndTargetsTable) {
    const double inf = std::numeric_limits<double>::infinity();
    // A rate of 48000 moves by 1 per sample, and parameter 2 sets the starting value. The reset
    // case therefore goes from 0.25 to 1.25, returns to 0.25 when the gate rises, and moves on to
    // 1.25 although the gate is still high. In the offset case, 24000 gives a step of 0.5 up, then
    // 48000 a step of 1 down to -0.5.
    const std::vector<GateCase> cases = {
        {"rate 0 freezes rising", 0, {0, 36, 0, 0, 1, 0}, {{1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}}, {0, 0}, {{0, 0, 0}, {0, 0, 0}}},
        {"reset gate held resets once", 0, {48000, 48000, 0.25, 0, 1, 0},
         {{5, 0, 0, 0, 0, 0}, {5, 1, 0, 0, 0, 0}, {5, 1, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0}, {5, 1, 0, 0, 0, 0}},
         {1.25, 0.25, 1.25, 2.25, 0.25}, {{1, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 0, 1}, {0, 1, 1}}},
        {"follow takes the clamped target at once", 0, {1, 1, 0, 0, 1, 0},
         {{3e6, 0, 1, 0, 0, 0}, {-2, 0, 1, 0, 0, 0}}, {1e6, -2}, {{1, 0, 1}, {0, 1, 1}}},
        {"hold stays while the target moves", 0, {48000, 48000, 0, 0, 1, 0},
         {{0.5, 0, 0, 0, 0, 0}, {3, 0, 0, 1, 0, 0}, {-3, 0, 0, 1, 0, 0}}, {0.5, 0.5, 0.5}, {{1, 0, 1}, {0, 0, 0}, {0, 0, 0}}},
        {"non-finite targets count as 0", 0, {48000, 48000, 0.5, 0, 1, 0},
         {{nan, 0, 0, 0, 0, 0}, {inf, 0, 0, 0, 0, 0}}, {0, 0}, {{0, 1, 1}, {0, 0, 0}}},
        {"rate offsets add to the parameters", 0, {0, 0, 0, 0, 1, 0},
         {{1, 0, 0, 0, 24000, 0}, {-1, 0, 0, 0, 0, 48000}}, {0.5, -0.5}, {}},
        {"non-finite rise takes the default 24", 0, {nan, 36, 0, 0, 1, 0}, {{1, 0, 0, 0, 0, 0}}, {0.0005}, {}},
    };
    for (const GateCase& c : cases) {
        // These floats set the node's starting state, while the run itself reads the doubles. The
        // last three values are the same in every case of the table and so are written out.
        const std::array<float, 6> p32{static_cast<float>(c.parameters[0]), static_cast<float>(c.parameters[1]),
                                       static_cast<float>(c.parameters[2]), 0, 1, 0};
        SlewNode node = SlewNode::make(48000.0f, c.mode, p32);
        const auto out = run(node, c.parameters, c.frames);
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            EXPECT_EQ(out[f][1], c.y[f]) << c.name << " frame " << f;
            if (c.flags.empty()) continue;
            for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(out[f][2 + k], c.flags[f][k]) << c.name << " frame " << f;
        }
    }
}

// The three forms agree on one run of gates and moves; gain and offset scale output 0.
TEST(SlewNode, FormsAgreeAndOutputZeroScales) {
    const std::array<float, 6> p32{2400, 4800, 0.125f, 0, -2, 0.5f};
    const std::array<double, 6> p64{2400, 4800, 0.125, 0, -2, 0.5};
    // The copies are made before the first render, so all three forms start from one state. The
    // parameters are exactly representable as floats, and the two arrays therefore hold equal
    // numbers.
    SlewNode a = SlewNode::make(48000.0f, 0, p32), b = a, c = a;
    std::array<float, 5> o32{};
    std::array<double, 5> o64{}, o64w{};
    for (int k = 0; k < 400; ++k) {
        // Resets every 97 frames and holds for the first 5 of every 50, so the gates meet the
        // moving target at changing points.
        const double t = std::sin(0.05 * k), r = k % 97 == 0 ? 1 : 0, h = k % 50 < 5 ? 1 : 0;
        const std::array<float, 6> i32{static_cast<float>(t), static_cast<float>(r), 0, static_cast<float>(h), 0, 0};
        // The target passes through float here too. With the unrounded sine, the binary64 forms
        // would follow a different target from the binary32 one.
        const std::array<double, 6> i64{static_cast<float>(t), r, 0, h, 0, 0};
        a.render(i32, p32, o32);
        b.render(i64, p32, o64);
        c.render(i64, std::span<const double>(p64), o64w);
        // The binary32 output must be the binary64 one rounded once, which would fail if the law
        // itself ran in float.
        ASSERT_EQ(static_cast<double>(o32[1]), static_cast<double>(static_cast<float>(o64[1]))) << k;
        ASSERT_EQ(o64[1], o64w[1]) << k;
        ASSERT_EQ(o64[0], -2.0 * o64[1] + 0.5) << k;
    }
}

TEST(SlewNode, NoteStartResetsOnlyWhenAskedAndVoiceResetAlways) {
    const std::array<float, 6> p{48000, 48000, 0, 0, 1, 0};
    SlewNode node = SlewNode::make(48000.0f, 0, p);
    std::array<float, 5> out{};
    node.render(std::array<float, 6>{0.75f, 0, 0, 0, 0, 0}, p, out);
    // Parameter 3 decides whether a note start resets: at 0 the output stays at 0.75, and at 1 it
    // jumps to the reset value of 0.5.
    node.note_start(std::array<float, 6>{48000, 48000, 0.5f, 0, 1, 0});
    EXPECT_EQ(node.law.output, 0.75);
    node.note_start(std::array<float, 6>{48000, 48000, 0.5f, 1, 1, 0});
    EXPECT_EQ(node.law.output, 0.5);
    // The voice reset ignores parameter 3, which is 0 here, and limits the reset value of 2e6 to
    // 1e6. It also leaves the reset gate low.
    node.reset(std::array<float, 6>{48000, 48000, 2e6f, 0, 1, 0});
    EXPECT_EQ(node.law.output, 1e6);
    EXPECT_EQ(node.law.reset_gate, 0);
}

}  // namespace
}  // namespace velmora::synth::modular
