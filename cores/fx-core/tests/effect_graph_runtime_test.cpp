// Block and frame processing of a compiled graph: link sums, alignment rings, the inline kinds
// and sanitising at every node boundary.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "graph_documents.hpp"
#include "runtime_fixture.hpp"
#include "support/fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The output node keeps its default parameters, which pass a frame unchanged; the ring tests also
// use this graph as a neutral carrier.
EffectGraphRuntime identity_graph() { return test::runtime_of(test::series({EffectNodeKind::of(EffectNodeTag::Output)})); }

// Key 0 sets the level and key 1 the balance, so a test can give both without touching the
// runtime.
EffectGraphRuntime output_graph(double level, double balance) {
    return test::runtime_of(test::one_node(EffectNodeKind::of(EffectNodeTag::Output), 18, {{0, level}, {1, balance}}));
}

// Input → Output over one link of the given gain.
EffectGraphRuntime link_graph(std::initializer_list<double> gains) {
    EffectGraphDocument d = test::input_only(18);
    EffectNode& out = d.add_node(1, EffectNodeKind::of(EffectNodeTag::Output));
    // Each gain becomes a connection of its own from node 0. Passing 1 and -1 therefore gives two
    // links from the same source that are summed, not one link of gain 0.
    for (const double g : gains) out.add_input(0, g);
    d.output = 1;
    return test::runtime_of(d);
}

// Replaces the alignment of node 1 with a single line of silent frames. This fits a node with
// exactly one connection; the runtime is taken and returned by value, so calls can be nested
// around a builder.
EffectGraphRuntime with_ring(EffectGraphRuntime rt, std::size_t length) {
    AlignmentLine line;
    line.ring.assign(length, StereoFrame{});
    rt.nodes[1].alignment = {line};
    return rt;
}

// The graph is a factory, not a runtime, because each case runs twice and the second run must
// start from fresh state. Both frame lists must have the same length.
struct FrameCase {
    std::string name;
    std::function<EffectGraphRuntime()> graph;
    std::vector<StereoFrame> in;
    std::vector<StereoFrame> out;
};

TEST(EffectGraphRuntimeFrames, TableOfGraphs) {
    // The expected values are exact. For example, a link gain of 4 turns 4e5 into 1.6e6, which is
    // clamped to 1e6, and a level of 2 with balance -0.5 turns 0.5 into 1.0 on the left and 0.5 on
    // the right.
    const std::vector<FrameCase> cases = {
        {"identity passes finite samples exactly", identity_graph,
         {{0.25f, -0.5f}, {1e6f, -1e6f}, {1e-40f, 3.0f}, {-0.0f, 0.1f}},
         {{0.25f, -0.5f}, {1e6f, -1e6f}, {1e-40f, 3.0f}, {-0.0f, 0.1f}}},
        {"the input is clamped and cleaned", identity_graph,
         {{2e6f, -2e6f}, {nan, inf}, {-inf, 5.0f}},
         {{1e6f, -1e6f}, {0.0f, 0.0f}, {0.0f, 5.0f}}},
        {"a link sum is clamped", [] { return link_graph({4.0}); }, {{4e5f, -3e5f}}, {{1e6f, -1e6f}}},
        {"a gain output is clamped",
         [] { return test::runtime_of(test::one_node(EffectNodeKind::of(EffectNodeTag::Gain), 18, {{0, 4.0}})); },
         {{4e5f, 0.5f}},
         {{1e6f, 2.0f}}},
        {"a processor's non-finite output becomes silence",
         [] {
             // With an infinite coefficient an input of 0.5 gives infinity and an input of 0 gives
             // NaN, since 0 times infinity is NaN. Both must leave the node as 0, also on the
             // second frame, when the filter has already seen bad values.
             EffectGraphRuntime rt = test::runtime_of(test::series({EffectNodeKind::eq_band(0), EffectNodeKind::of(EffectNodeTag::Gain)}));
             std::get<std::unique_ptr<EqBand>>(rt.nodes[1].processor)->coefficients.b0 = inf;
             return rt;
         },
         {{0.5f, 0.0f}, {0.0f, 0.0f}},
         {{0.0f, 0.0f}, {0.0f, 0.0f}}},
        {"balance +1 silences the left", [] { return output_graph(1.0, 1.0); }, {{0.5f, 0.25f}}, {{0.0f, 0.25f}}},
        {"balance -1 silences the right", [] { return output_graph(1.0, -1.0); }, {{0.5f, 0.25f}}, {{0.5f, 0.0f}}},
        {"balance -0.5 halves the right", [] { return output_graph(2.0, -0.5); }, {{0.5f, 0.5f}}, {{1.0f, 0.5f}}},
        {"a ring of 3 delays by exactly 3 frames", [] { return with_ring(identity_graph(), 3); },
         {{1, -1}, {2, -2}, {3, -3}, {4, -4}, {5, -5}, {0, 0}},
         {{0, 0}, {0, 0}, {0, 0}, {1, -1}, {2, -2}, {3, -3}}},
        {"+1 and -1 from one source cancel", [] { return link_graph({1.0, -1.0}); },
         {{1e6f, -0.3f}, {0.1f, 1e-30f}, {-7.0f, 2e6f}},
         {{0, 0}, {0, 0}, {0, 0}}},
        {"an empty order returns the stored output frame",
         [] {
             // With no node left to run, process_frame only returns the frame stored at the output
             // index, so even a NaN input has no effect on the result.
             EffectGraphRuntime rt = identity_graph();
             rt.order.clear();
             rt.frames[rt.output_index] = {0.5f, 0.25f};
             return rt;
         },
         {{1, 1}, {nan, 3}},
         {{0.5f, 0.25f}, {0.5f, 0.25f}}},
        {"compressor dry/wet 0 and listen 0 pass through",
         [] {
             // Keys 16 and 17 are moved to -60 and 20 so that any compression reaching the output
             // would show up; with keys 7 and 48 at 0 the samples must still come back exactly.
             return test::runtime_of(test::one_node(EffectNodeKind::of(EffectNodeTag::Compressor), 18,
                                                    {{16, -60.0}, {17, 20.0}, {7, 0.0}, {48, 0.0}}));
         },
         {{0.9f, -0.8f}, {0.7f, 0.6f}, {-1.0f, 1.0f}},
         {{0.9f, -0.8f}, {0.7f, 0.6f}, {-1.0f, 1.0f}}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EffectGraphRuntime rt = c.graph();
        ASSERT_EQ(c.in.size(), c.out.size());
        for (std::size_t i = 0; i < c.in.size(); ++i) {
            const StereoFrame y = rt.process_frame(c.in[i][0], c.in[i][1]);
            // Equality of floats treats 0.0 and -0.0 as the same, so the sign of a zero is not
            // checked here.
            EXPECT_EQ(y[0], c.out[i][0]) << "frame " << i;
            EXPECT_EQ(y[1], c.out[i][1]) << "frame " << i;
        }
        // The same through blocks.
        EffectGraphRuntime block_rt = c.graph();
        // Blocks are processed in place: the same two buffers carry the input in and the output
        // back.
        std::vector<float> l, r;
        for (const StereoFrame& f : c.in) {
            l.push_back(f[0]);
            r.push_back(f[1]);
        }
        ASSERT_TRUE(block_rt.process_block(l, r).has_value());
        for (std::size_t i = 0; i < c.in.size(); ++i) {
            EXPECT_EQ(l[i], c.out[i][0]) << "block frame " << i;
            EXPECT_EQ(r[i], c.out[i][1]) << "block frame " << i;
        }
    }
}

TEST(EffectGraphRuntimeFrames, UnequalLengthsLeaveEverythingUntouched) {
    // The ring serves as a witness: its position moves with each processed frame, so a position of
    // 0 after the failed call shows that the lengths were compared before any frame ran.
    EffectGraphRuntime rt = with_ring(identity_graph(), 2);
    std::vector<float> l{1, 2, 3}, r{4, 5, 6, 7};
    const auto result = rt.process_block(l, r);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, EffectGraphErrorCode::UnequalStereoLengths);
    EXPECT_EQ(l, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(r, (std::vector<float>{4, 5, 6, 7}));
    EXPECT_EQ(rt.nodes[1].alignment[0].position, 0u);
    // An empty block is a success that changes nothing.
    EXPECT_TRUE(rt.process_block({}, {}).has_value());
    EXPECT_EQ(rt.nodes[1].alignment[0].position, 0u);
    // The stored frame of the input node is still the initial silence.
    EXPECT_EQ(rt.frames[0], (StereoFrame{0, 0}));
}

TEST(EffectGraphRuntimeFrames, RingNonZeroCountIsExactAfterEveryFrame) {
    EffectGraphRuntime rt = with_ring(identity_graph(), 3);
    // A frame counts as sounding if either channel is non-zero, so {0, -2} counts, while -0.0
    // equals zero and does not. With a ring of 3 the count goes 1, 1, 2, 1, 1, 1, 1, 1, 0: the {3,
    // 3} of frame 5 is overwritten by frame 8.
    const std::vector<StereoFrame> in = {{1, 0}, {0, 0}, {0, -2}, {-0.0f, 0}, {0, 0}, {3, 3}, {0, 0}, {0, 0}, {0, 0}};
    for (const StereoFrame& f : in) {
        rt.process_frame(f[0], f[1]);
        const AlignmentLine& line = rt.nodes[1].alignment[0];
        std::uint64_t sounding = 0;
        for (const StereoFrame& s : line.ring) sounding += (s[0] != 0.0f || s[1] != 0.0f) ? 1 : 0;
        EXPECT_EQ(line.nonzero, sounding);
    }
    EXPECT_EQ(rt.nodes[1].alignment[0].nonzero, 0u);
    // A count that stayed too high would keep the graph from ever reporting idle; one that fell
    // too low would cut off frames still waiting in the ring.
    EXPECT_TRUE(rt.is_idle());
}

TEST(EffectGraphRuntimeFrames, ParametersGlideOneStepPerFrame) {
    EffectGraphRuntime rt = test::runtime_of(test::one_node(EffectNodeKind::of(EffectNodeTag::Gain), 18));
    RuntimeParameter& level = rt.nodes[1].parameters[0];
    // Writing the target directly leaves the current value at its default of 1, so the glide
    // starts from there.
    level.target = 0.0;
    const double c = level.coefficient;  // 10 ms at 48 kHz
    // 10 ms are 480 frames, so the coefficient is 1 - exp(-1/480), about 0.00208. It is computed
    // with expm1 to keep precision for so small an exponent.
    EXPECT_NEAR(c, -std::expm1(-1.0 / 480.0), 1e-15);
    double expected = 1.0;
    for (int i = 0; i < 5; ++i) {
        // The step comes before the frame is used, so the first output is already about 0.99792
        // and not 1. The comparison is exact, so this line has to do the same double arithmetic as
        // the runtime.
        expected = expected + c * (0.0 - expected);
        const StereoFrame y = rt.process_frame(1.0f, 1.0f);
        EXPECT_EQ(y[0], static_cast<float>(expected));
    }
}

// A decaying f64 biquad must reach exact zeros by itself, or the render would never see idle.
TEST(EffectGraphRuntimeIdle, EqBandsReachExactZeroAfterAnImpulse) {
    for (const float rate : {8000.0f, 48000.0f, 384000.0f})
        for (std::uint8_t shape = 0; shape <= 4; ++shape) {
            SCOPED_TRACE(::testing::Message() << "rate " << rate << " shape " << int{shape});
            EffectGraphDocument d = test::one_node(EffectNodeKind::eq_band(shape), 18);
            // Only shapes 0 to 2 are given a gain under key 3; validation refuses that key on
            // shape 3, a low-pass band. A gain other than 0 dB makes these shapes really filter.
            if (shape <= 2) d.nodes[1].set_parameter(3, 6.0);
            EffectGraphRuntime rt = test::runtime_of(d, rate);
            rt.process_frame(1.0f, -1.0f);
            // The limit is two seconds of silent frames, 96000 at 48 kHz; an empty result means
            // the graph was still not idle by then.
            const auto frames = probe::runs_until_idle([&] { rt.process_frame(0.0f, 0.0f); }, [&] { return rt.is_idle(); },
                                                       static_cast<std::uint64_t>(rate) * 2);
            EXPECT_TRUE(frames.has_value());
        }
}

// A line of stateful kinds run block by block (node by node) gives the bits of the same frames
// run one at a time, also while parameters glide from changes between the blocks.
TEST(EffectGraphRuntimeFrames, LineBlocksMatchFrameByFrame) {
    const auto line = [] {
        return test::runtime_of(test::series({EffectNodeKind::eq_band(std::uint8_t{4}), EffectNodeKind::eq_band(std::uint8_t{1}),
                                              EffectNodeKind::echo(400.0f),
                                              EffectNodeKind::of(EffectNodeTag::Chorus),
                                              EffectNodeKind::of(EffectNodeTag::PlateReverb),
                                              EffectNodeKind::of(EffectNodeTag::StereoImage),
                                              EffectNodeKind::of(EffectNodeTag::Compressor),
                                              EffectNodeKind::phaser(4),
                                              EffectNodeKind::of(EffectNodeTag::Room),
                                              EffectNodeKind::drive(std::uint8_t{1})}));
    };
    EffectGraphRuntime frames = line();
    EffectGraphRuntime blocks = line();
    // Makes sure the block run really takes the path for line graphs; otherwise the comparison
    // would not cover it.
    ASSERT_TRUE(blocks.is_line());
    const std::vector<double> l = probe::noise(6000, 11, 0.7), r = probe::noise(6000, 12, 0.7);
    std::vector<float> out_l(l.begin(), l.end()), out_r(r.begin(), r.end());
    // The sizes lie on and around 256 and include one block longer than two times that. They sum
    // to 2001, so 6000 samples take three rounds of five blocks, and the last block is cut from
    // 977 to the 974 samples that remain.
    const std::size_t sizes[] = {1, 255, 256, 512, 977};
    std::size_t at = 0;
    for (std::size_t b = 0; at < l.size(); ++b) {
        // Every node's first value moves to a quarter or a half of its range, or to its minimum,
        // before each block.
        for (EffectGraphRuntime* rt : {&frames, &blocks}) {
            for (RuntimeNode& node : rt->nodes) {
                // The input node has no parameters, so there is no first value to move.
                if (node.parameters.empty()) continue;
                const RuntimeParameter& p = node.parameters[0];
                (void)rt->set_parameter(node.identity, p.key, p.minimum + (p.maximum - p.minimum) * static_cast<double>(b % 3) / 4.0);
            }
        }
        const std::size_t n = std::min(sizes[b % std::size(sizes)], l.size() - at);
        ASSERT_TRUE(blocks.process_block(std::span(out_l).subspan(at, n), std::span(out_r).subspan(at, n)).has_value());
        for (std::size_t i = at; i < at + n; ++i) {
            const StereoFrame y = frames.process_frame(static_cast<float>(l[i]), static_cast<float>(r[i]));
            // Comparing bit patterns also catches a zero of the wrong sign, which float equality
            // would let through.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(y[0]), std::bit_cast<std::uint32_t>(out_l[i])) << "frame " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(y[1]), std::bit_cast<std::uint32_t>(out_r[i])) << "frame " << i;
        }
        at += n;
        // The last frame stored for each node must agree as well, not just the output, so that a
        // fault inside the line is found at the node where it starts.
        for (std::size_t k = 0; k < frames.frames.size(); ++k) {
            EXPECT_EQ(frames.frames[k], blocks.frames[k]) << "node " << k << " after block " << b;
        }
    }
}

}  // namespace
}  // namespace velmora::fx
