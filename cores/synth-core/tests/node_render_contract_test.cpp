/*
 * Holds the render wrapper to what it promises the next node: outputs nobody writes are zero,
 * non-finite values become zero and magnitudes stop at 1e6. The tests give testing::render_node a
 * form, a frame count, an output count, an input generator and render callables, then read the
 * returned frames as doubles. Callables that do nothing or only copy come first, so a changed
 * value can be put down to the wrapper. A real oscillator and a math node follow.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "node_contract.hpp"
#include "velmora/synth/modular/nodes/oscillator_node.hpp"
#include "velmora/synth/modular/nodes/utility_node.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"

namespace velmora::synth::modular {
namespace {

using testing::RenderForm;

constexpr RenderForm all_forms[] = {RenderForm::Binary32, RenderForm::Binary64, RenderForm::NarrowedBinary64};

// The callables write nothing, so the zeros in these four frames of three outputs cannot come from
// them, nor from the 1.0 on the input.
TEST(NodeRenderContract, SilentRenderLeavesZeroInEveryForm) {
    for (RenderForm form : all_forms) {
        const auto frames = testing::render_node(
            form, 4, 3, [](std::size_t) { return std::vector<double>{1.0}; },
            [](std::span<const float>, std::span<float>) {}, [](std::span<const double>, std::span<double>) {});
        for (const auto& frame : frames)
            for (double v : frame) EXPECT_EQ(v, 0.0);
    }
}

TEST(NodeRenderContract, NextNodeSeesSanitisedValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double produced;
        double handed_on;
    };
    // An infinity goes to zero and not to the bound; only finite values are clamped. The finite
    // values here are exact in binary32 too, so one expected value serves all three forms.
    const Case cases[] = {{std::numeric_limits<double>::quiet_NaN(), 0.0}, {2e6, 1e6}, {-2e6, -1e6},
                          {-inf, 0.0}, {inf, 0.0}, {0.5, 0.5}};
    for (RenderForm form : all_forms) {
        for (const Case& c : cases) {
            const auto frames = testing::render_node(
                form, 1, 1, [&](std::size_t) { return std::vector<double>{c.produced}; },
                [](std::span<const float> in, std::span<float> out) { out[0] = in[0]; },
                [](std::span<const double> in, std::span<double> out) { out[0] = in[0]; });
            EXPECT_EQ(frames[0][0], c.handed_on) << c.produced;
        }
    }
}

// The nearest float and the nearest double to 0.1 differ, which makes the rounding visible. The
// float must show at the node's input and again in the result, where widening keeps it unchanged.
TEST(NodeRenderContract, NarrowedFamilySeesBinary32Inputs) {
    float seen = 0.0f;
    const auto frames = testing::render_node(
        RenderForm::NarrowedBinary64, 1, 1, [](std::size_t) { return std::vector<double>{0.1}; },
        [&](std::span<const float> in, std::span<float> out) {
            seen = in[0];
            out[0] = in[0];
        });
    EXPECT_EQ(seen, 0.1f);
    EXPECT_EQ(frames[0][0], static_cast<double>(0.1f));
    EXPECT_NE(frames[0][0], 0.1);
}

// A tier-2 oscillator runs natively in binary64 and on narrowed values otherwise; a math node
// driven far out of range hands on the bound.
TEST(NodeRenderContract, RealNodesHoldTheContractInEveryForm) {
    synth::testing::ModularProgramBuilder b;
    b.precisions(ValuePrecision::Binary64, ValuePrecision::Binary64, ValuePrecision::Binary64);
    b.set(b.node(NodeKind::oscillator(Waveform::Saw)), RoleId::Level, 4.0);
    const ProgramNode node = b.build().value().nodes[0];
    const std::vector<float> c = synth::testing::controls32(node);
    const std::vector<double> c64 = synth::testing::controls64(node);
    const auto in = [](std::size_t f) { return std::vector<double>{220.0 + static_cast<double>(f), 0, 0, 0}; };
    for (RenderForm form : all_forms) {
        // Made anew for each form, so no oscillator state carries over from the form before.
        OscillatorNode osc = OscillatorNode::make(48000.0f, PreciseOscillator::Saw, 0.0, 2);
        const auto frames = testing::render_node(
            form, 256, 1, in, [&](std::span<const float> i, std::span<float> o) { o[0] = osc.render(i, c); },
            [&](std::span<const double> i, std::span<double> o) { o[0] = osc.render_f64(i, {}, c64); });
        double peak = 0.0;
        for (const auto& frame : frames) peak = std::max(peak, std::abs(frame[0]));
        // The level is 4: a peak above 3 shows that the level reached the render in this form, and
        // 4 is its ceiling.
        EXPECT_GT(peak, 3.0);
        EXPECT_LE(peak, 4.0);
    }
    UtilityNode math = UtilityNode::make(NodeKind::math(MathOperation::Multiply).node_type().bits, {});
    const std::array<float, 2> scale{16, 0};
    const std::array<double, 8> perf{};
    // The product 1e5 times 1e3 is 1e8, a hundred times the bound.
    const auto big = testing::render_node(
        RenderForm::Binary64, 1, 1, [](std::size_t) { return std::vector<double>{1e5, 1e3}; }, {},
        [&](std::span<const double> i, std::span<double> o) { math.render(i, std::span<const float>(scale), perf, o); });
    EXPECT_EQ(big[0][0], 1e6);
}

}  // namespace
}  // namespace velmora::synth::modular
