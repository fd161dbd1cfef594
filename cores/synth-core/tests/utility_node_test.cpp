/*
 * Runs small arithmetic nodes through a table of edge cases and compares their outputs with worked
 * values. For each row a program builder supplies the node's stored parameters, UtilityNode::make
 * binds a type word to them, and render is called with float data, with double signals over float
 * parameters, and with doubles throughout. Further tests cover the performance node, the cached
 * VCA response and the checks that abort on a wrong kind.
 */
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/utility_node.hpp"
#include "velmora/synth/testing/modular_program_builder.hpp"

namespace velmora::synth::modular {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Override = std::pair<RoleId, double>;

// One row of the table. The length of outputs also sizes the buffers given to render, so it must
// match the node's output count.
struct UtilityCase {
    const char* name;
    NodeKind kind;
    std::vector<double> inputs;
    std::vector<Override> overrides;  // on the table defaults
    std::vector<double> outputs;
    double tolerance = 0.0;
    std::uint16_t raw_word = 0;  // a type word no node kind builds, when not 0
};

// The node's stored values as a program built with these overrides holds them.
std::vector<double> parameters(const UtilityCase& c) {
    synth::testing::ModularProgramBuilder b;
    // Binary64 throughout keeps an override such as 0.2 from being rounded to float before the
    // double form reads it.
    b.precisions(ValuePrecision::Binary64, ValuePrecision::Binary64, ValuePrecision::Binary64);
    const auto node = b.node(c.kind);
    for (const auto& [role, value] : c.overrides) b.set(node, role, value);
    return synth::testing::controls64(b.build().value().nodes[node]);
}

// Every case runs in the three forms; binary32 is held to a float's precision.
TEST(UtilityNode, EdgeCasesInEveryForm) {
    using enum RoleId;
    const auto math = [](MathOperation op) { return NodeKind::math(op); };
    // The response curve is expm1(r * x) / expm1(r). With r = 8 and x = 0.5 the gain is about
    // 0.018, where the linear law would give 0.5.
    const double vca8 = std::expm1(4.0) / std::expm1(8.0);
    // The mixer row is 1 + 2 * 0.5 - 3 + 4 * 2 = 7. Clamp uses the size of its second input as a
    // bound on both sides, so -2 limits 5 to 2 and -5 to -2. Absolute ignores its second input: 3
    // * 2 + 1 = 7. The raw word puts 200 in its high byte, an operation outside the list, and the
    // node falls back to adding.
    const std::vector<UtilityCase> cases = {
        {"mixer sums in order", NodeKind::mixer(), {1, 2, 3, 4}, {{Input2Gain, 0.5}, {Input3Gain, -1}, {Input4Gain, 2}}, {7}},
        {"mixer defaults to unit gains", NodeKind::mixer(), {1, 2, 3, 4}, {}, {10}},
        {"vca closed at zero control", NodeKind::vca(), {0.7, -0.2}, {{Gain, 4}, {Bias, 0.2}}, {0}},
        {"vca closed at NaN control", NodeKind::vca(), {0.7, nan}, {{Gain, 4}}, {0}},
        {"vca open at full control", NodeKind::vca(), {0.7, 0.8}, {{Gain, 2}, {Bias, 0.2}, {ExponentialResponse, 3}}, {1.4}},
        {"vca linear", NodeKind::vca(), {1, 0.25}, {{Gain, 2}}, {0.5}},
        {"vca exponential", NodeKind::vca(), {1, 0.5}, {{ExponentialResponse, 8}}, {vca8}, 1e-7},
        {"vca NaN response is linear", NodeKind::vca(), {1, 0.25}, {{ExponentialResponse, nan}}, {0.25}},
        {"min with NaN first", math(MathOperation::Minimum), {nan, 3}, {}, {3}},
        {"min with NaN second", math(MathOperation::Minimum), {2, nan}, {}, {2}},
        {"max with NaN first", math(MathOperation::Maximum), {nan, 3}, {}, {3}},
        {"clamp to a negative bound", math(MathOperation::Clamp), {5, -2}, {}, {2}},
        {"clamp from below", math(MathOperation::Clamp), {-5, -2}, {}, {-2}},
        {"absolute with scale and offset", math(MathOperation::Absolute), {-3, 100}, {{Scale, 2}, {Offset, 1}}, {7}},
        {"subtract", math(MathOperation::Subtract), {5, 2}, {}, {3}},
        {"multiply", math(MathOperation::Multiply), {5, 2}, {}, {10}},
        {"unlisted operation adds", math(MathOperation::Add), {5, 2}, {}, {7}, 0.0, 18 | (200 << 8)},
        {"constant", NodeKind::constant(), {}, {{ConstantValue, -3.5}}, {-3.5}},
        {"constant defaults to zero", NodeKind::constant(), {}, {}, {0}},
        {"output centred", NodeKind::output(), {1, 1}, {{Gain, 2}}, {2, 2}},
        {"output balance right", NodeKind::output(), {1, 1}, {{Gain, 2}, {StereoBalance, 1}}, {0, 2 * std::sqrt(2.0)}, 1e-6},
    };
    const std::array<double, 8> perf64{};
    const std::array<float, 8> perf32{};
    for (const UtilityCase& c : cases) {
        const std::vector<double> params = parameters(c);
        // A raw word replaces only the type; the parameters still come from the row's kind.
        const std::uint16_t word = c.raw_word != 0 ? c.raw_word : c.kind.node_type().bits;
        std::vector<float> in32(c.inputs.begin(), c.inputs.end()), p32(params.begin(), params.end());
        std::vector<float> out32(c.outputs.size());
        UtilityNode n32 = UtilityNode::make(word, p32);
        n32.render(in32, p32, perf32, out32);
        std::vector<double> out_mixed(c.outputs.size()), out_wide(c.outputs.size());
        // The copy is taken before either node renders, so both start from the same state.
        UtilityNode mixed = UtilityNode::make(word, p32), wide = mixed;
        mixed.render(std::span<const double>(c.inputs), std::span<const float>(p32), perf64, out_mixed);
        wide.render(std::span<const double>(c.inputs), std::span<const double>(params), perf64, out_wide);
        for (std::size_t i = 0; i < c.outputs.size(); ++i) {
            // Rows without a tolerance are held to 1e-12 in the all-double form. The other two use
            // float parameters and get at least 1e-6. A NaN output fails every one of these
            // checks, so the NaN rows also show that none leaks through.
            const double tol = std::max(c.tolerance, 1e-12);
            EXPECT_NEAR(out32[i], c.outputs[i], std::max(tol, 1e-6)) << c.name;
            EXPECT_NEAR(out_mixed[i], c.outputs[i], std::max(tol, 1e-6)) << c.name;
            EXPECT_NEAR(out_wide[i], c.outputs[i], tol) << c.name;
        }
    }
}

TEST(UtilityNode, PerformanceCopiesTheVoiceContext) {
    UtilityNode n = UtilityNode::make(0, {});
    // Eight different values make a swapped or dropped slot visible.
    const std::array<double, 8> perf{1, 2, 3, 4, 5, 6, 7, 8};
    std::array<double, 8> out{};
    n.render(std::span<const double>{}, std::span<const double>{}, perf, out);
    EXPECT_EQ(out, perf);
}

TEST(UtilityNode, VcaCacheFollowsTheResponseAndCheckpoints) {
    const std::array<float, 3> p{1, 0, 8};
    UtilityNode live = UtilityNode::make(17, p);
    // The third parameter is the response. Its expm1 is already cached by construction, before any
    // render.
    EXPECT_EQ(live.vca_response, 8.0f);
    EXPECT_EQ(live.vca_expm1, std::expm1(8.0));
    // Built with response 0, so the cached value can match the live node's only through the copy.
    UtilityNode checkpoint = UtilityNode::make(17, std::array<float, 3>{1, 0, 0});
    UtilityNode::copy_checkpoint(checkpoint, live);
    EXPECT_EQ(checkpoint.vca_expm1, live.vca_expm1);
}

TEST(UtilityNodeDeathTest, BrokenInvariantsStop) {
    EXPECT_DEATH(UtilityNode::make(1, {}), "construction bound an ordinary utility node");
    UtilityNode a = UtilityNode::make(16, {});
    // Both nodes are built without stopping; the expected message belongs to the copy, which
    // requires equal kinds.
    EXPECT_DEATH(UtilityNode::copy_checkpoint(a, UtilityNode::make(31, {})), "checkpoint utility kind");
}

}  // namespace
}  // namespace velmora::synth::modular
