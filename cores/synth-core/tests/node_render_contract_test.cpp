#include <limits>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "node_contract.hpp"

namespace velmora::synth::modular {
namespace {

using testing::RenderForm;

constexpr RenderForm all_forms[] = {RenderForm::Binary32, RenderForm::Binary64, RenderForm::NarrowedBinary64};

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

}  // namespace
}  // namespace velmora::synth::modular
