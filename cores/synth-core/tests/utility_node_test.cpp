#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/utility_node.hpp"

namespace velmora::synth::modular {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct UtilityCase {
    const char* name;
    std::uint16_t type_word;
    std::vector<double> inputs;
    std::vector<double> params;
    std::vector<double> outputs;
    double tolerance = 0.0;
};

std::uint16_t math(MathOperation op) { return static_cast<std::uint16_t>(18 | (static_cast<unsigned>(op) << 8)); }

// Every case runs in the three forms; binary32 is held to a float's precision.
TEST(UtilityNode, EdgeCasesInEveryForm) {
    const double vca8 = std::expm1(4.0) / std::expm1(8.0);
    const std::vector<UtilityCase> cases = {
        {"mixer sums in order", 16, {1, 2, 3, 4}, {1, 0.5, -1, 2}, {7}},
        {"vca closed at zero control", 17, {0.7, -0.2}, {4, 0.2, 0}, {0}},
        {"vca closed at NaN control", 17, {0.7, nan}, {4, 0, 0}, {0}},
        {"vca open at full control", 17, {0.7, 0.8}, {2, 0.2, 3}, {1.4}},
        {"vca linear", 17, {1, 0.25}, {2, 0, 0}, {0.5}},
        {"vca exponential", 17, {1, 0.5}, {1, 0, 8}, {vca8}, 1e-7},
        {"vca NaN response is linear", 17, {1, 0.25}, {1, 0, nan}, {0.25}},
        {"min with NaN first", math(MathOperation::Minimum), {nan, 3}, {1, 0}, {3}},
        {"min with NaN second", math(MathOperation::Minimum), {2, nan}, {1, 0}, {2}},
        {"max with NaN first", math(MathOperation::Maximum), {nan, 3}, {1, 0}, {3}},
        {"clamp to a negative bound", math(MathOperation::Clamp), {5, -2}, {1, 0}, {2}},
        {"clamp from below", math(MathOperation::Clamp), {-5, -2}, {1, 0}, {-2}},
        {"absolute with scale and offset", math(MathOperation::Absolute), {-3, 100}, {2, 1}, {7}},
        {"subtract", math(MathOperation::Subtract), {5, 2}, {1, 0}, {3}},
        {"multiply", math(MathOperation::Multiply), {5, 2}, {1, 0}, {10}},
        {"unlisted operation adds", static_cast<std::uint16_t>(18 | (200 << 8)), {5, 2}, {1, 0}, {7}},
        {"constant", 31, {}, {-3.5}, {-3.5}},
        {"output centred", 32, {1, 1}, {2, 0}, {2, 2}},
        {"output balance right", 32, {1, 1}, {2, 1}, {0, 2 * std::sqrt(2.0)}, 1e-6},
    };
    const std::array<double, 8> perf64{};
    const std::array<float, 8> perf32{};
    for (const UtilityCase& c : cases) {
        std::vector<float> in32(c.inputs.begin(), c.inputs.end()), p32(c.params.begin(), c.params.end());
        std::vector<float> out32(c.outputs.size());
        UtilityNode n32 = UtilityNode::make(c.type_word, p32);
        n32.render(in32, p32, perf32, out32);
        std::vector<double> out_mixed(c.outputs.size()), out_wide(c.outputs.size());
        UtilityNode mixed = UtilityNode::make(c.type_word, p32), wide = mixed;
        mixed.render(std::span<const double>(c.inputs), std::span<const float>(p32), perf64, out_mixed);
        wide.render(std::span<const double>(c.inputs), std::span<const double>(c.params), perf64, out_wide);
        for (std::size_t i = 0; i < c.outputs.size(); ++i) {
            const double tol = std::max(c.tolerance, 1e-12);
            EXPECT_NEAR(out32[i], c.outputs[i], std::max(tol, 1e-6)) << c.name;
            EXPECT_NEAR(out_mixed[i], c.outputs[i], std::max(tol, 1e-6)) << c.name;
            EXPECT_NEAR(out_wide[i], c.outputs[i], tol) << c.name;
        }
    }
}

TEST(UtilityNode, PerformanceCopiesTheVoiceContext) {
    UtilityNode n = UtilityNode::make(0, {});
    const std::array<double, 8> perf{1, 2, 3, 4, 5, 6, 7, 8};
    std::array<double, 8> out{};
    n.render(std::span<const double>{}, std::span<const double>{}, perf, out);
    EXPECT_EQ(out, perf);
}

TEST(UtilityNode, VcaCacheFollowsTheResponseAndCheckpoints) {
    const std::array<float, 3> p{1, 0, 8};
    UtilityNode live = UtilityNode::make(17, p);
    EXPECT_EQ(live.vca_response, 8.0f);
    EXPECT_EQ(live.vca_expm1, std::expm1(8.0));
    UtilityNode checkpoint = UtilityNode::make(17, std::array<float, 3>{1, 0, 0});
    UtilityNode::copy_checkpoint(checkpoint, live);
    EXPECT_EQ(checkpoint.vca_expm1, live.vca_expm1);
}

TEST(UtilityNodeDeathTest, BrokenInvariantsStop) {
    EXPECT_DEATH(UtilityNode::make(1, {}), "construction bound an ordinary utility node");
    UtilityNode a = UtilityNode::make(16, {});
    EXPECT_DEATH(UtilityNode::copy_checkpoint(a, UtilityNode::make(31, {})), "checkpoint utility kind");
}

}  // namespace
}  // namespace velmora::synth::modular
