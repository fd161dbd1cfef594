/*
 * Checks the noise generators and the nodes built on them, mostly by exact float equality. One
 * test pins the raw generator to published words; `first_white` then recomputes seeding and output
 * on its own, so that a node's first white sample can be traced back to its salt and seed. The
 * node tests build a node with `make`, step it with `render` and compare whole runs, because an
 * equal seed, a restart or a reset must repeat the stream sample for sample. A node keeps its
 * place in the stream between calls, so the order of calls within a test matters.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/nodes/noise_nodes.hpp"

namespace velmora::synth::modular {
namespace {

using Params = std::array<float, 8>;
using Inputs = std::array<float, 6>;
// Slot 0 is the level and slot 7 the offset of output 0; slot 5 is the seed and slot 6 the restart
// at a note start. The tests write these slots by index, so a new order must be carried into them
// too.
constexpr Params defaults{1, -3.0103f, 20, 20000, 1000, 0, 0, 0};
// Input 0 is the gate and input 5 the multiplier of output 0. With both at 0, output 0 shows only
// its offset, and a comparison of runs rests on outputs 1 and 2.
constexpr Inputs quiet{};

// Published vectors: SplitMix64 from 0, and xoshiro256++ from the state {0, 0, 0, 1}.
TEST(NoiseGenerators, ReproduceTheReferenceVectors) {
    noise::NoiseSource source{{}, noise::NoiseColoring::create(48000.0f, 1, {}, false)};
    noise::NoiseRng::seed(source, 0);
    const std::array<std::uint64_t, 4> splitmix{0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL, 0x06c45d188009454fULL,
                                                0xf88bb8a8724c81ecULL};
    EXPECT_EQ(source.state, splitmix);

    // Written straight into the state, so that the output step is checked apart from the seeding.
    // The first word is rotl(0 + 1, 23) + 0 = 0x800000.
    source.state = {0, 0, 0, 1};
    const std::array<std::uint64_t, 10> xoshiro{0x0000000000800000ULL, 0x0000000000800011ULL, 0x0002200000800011ULL,
                                                0x0002200044000020ULL, 0x00022000448008A1ULL, 0x01102100802208A0ULL,
                                                0x0114002284200880ULL, 0x0402896644A64095ULL, 0x8A14A0A244ACC891ULL,
                                                0x8C88BA4680B20495ULL};
    for (std::uint64_t r : xoshiro) {
        // Only the top 24 bits count, and a float holds them exactly: 0x0002200000800011 gives
        // 0x220 = 544, so the sample is 544 / 2^23 - 1.
        EXPECT_EQ(noise::NoiseRng::white(source), static_cast<float>(r >> 40) * 0x1p-23f - 1.0f) << std::hex << r;
    }
}

// The first white sample of a node seeded from z, by the generators' own definitions.
float first_white(std::uint64_t z) {
    std::array<std::uint64_t, 4> s{};
    for (std::uint64_t i = 0; i < 4; ++i) {
        // SplitMix64 steps its counter before it mixes, so word i sees i + 1 steps; the unsigned
        // arithmetic wraps at 2^64 as the generator requires.
        std::uint64_t x = z + (i + 1) * 0x9e3779b97f4a7c15ULL;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
        s[i] = x ^ (x >> 31);
    }
    // xoshiro256++ takes its output from the state before advancing it, so the first sample needs
    // no state update here.
    const std::uint64_t r = std::rotl(s[0] + s[3], 23) + s[0];
    return static_cast<float>(r >> 40) * 0x1p-23f - 1.0f;
}

struct Run {
    std::vector<std::array<float, 3>> frames;
};

// Carries on from wherever the node stands, one frame per call, so consecutive calls give
// consecutive stretches of one stream.
Run render(ColouredNoiseNode& node, const Params& p, std::size_t n, const Inputs& in = quiet) {
    Run r;
    for (std::size_t i = 0; i < n; ++i) {
        std::array<float, 3> out{};
        node.render(in, p, out);
        r.frames.push_back(out);
    }
    return r;
}

Params with_seed(float seed, float restart = 0) {
    Params p = defaults;
    p[5] = seed;
    p[6] = restart;
    return p;
}

TEST(ColouredNoise, SaltAndSeedChooseTheStream) {
    for (bool physical : {false, true}) {
        const auto run = [&](std::uint32_t salt, float seed) {
            // A fresh node for each run, so that equal frames can come only from equal salt and
            // seed and not from a shared position.
            ColouredNoiseNode n = ColouredNoiseNode::make(48000.0f, 8, physical, with_seed(seed), salt);
            return render(n, with_seed(seed), 64).frames;
        };
        EXPECT_EQ(run(7, 3), run(7, 3));
        EXPECT_NE(run(7, 3), run(9, 3));
        EXPECT_NE(run(7, 3), run(7, 4));
    }
}

TEST(ColouredNoise, SeedParameterMapping) {
    struct Case {
        float seed;
        std::uint32_t seed32;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The seed is cut to a whole number, with negative values and NaN as 0. The salt fills the
    // upper 32 bits: salt 0x1235 and seed 2.75 seed the generator from 0x0000123500000002.
    for (const Case c : {Case{16777215.0f, 16777215u}, Case{-5.0f, 0u}, Case{nan, 0u}, Case{2.75f, 2u}}) {
        ColouredNoiseNode n = ColouredNoiseNode::make(48000.0f, 4, false, with_seed(c.seed), 0x1235u);
        const auto out = render(n, with_seed(c.seed), 1).frames;
        EXPECT_EQ(out[0][2], first_white((std::uint64_t{0x1235u} << 32) | c.seed32)) << c.seed;
    }
}

TEST(ColouredNoise, HeldGateRestartsOnceAndFallingGateRearms) {
    const Params p = with_seed(11);
    ColouredNoiseNode fresh = ColouredNoiseNode::make(48000.0f, 8, true, p, 5);
    const Inputs gate{1, 0, 0, 0, 0, 1}, open{0, 0, 0, 0, 0, 1};
    const auto reference = render(fresh, p, 8, open).frames;
    ColouredNoiseNode node = ColouredNoiseNode::make(48000.0f, 8, true, p, 5);
    // Moves the stream 30 frames on, so that the match below must come from the gate's restart and
    // not from a node still at its beginning.
    render(node, p, 30, open);
    const auto held = render(node, p, 8, gate).frames;
    EXPECT_EQ(held, reference);  // one restart, then the stream runs on
    // One frame with the gate low is enough to arm the next restart; while the gate stays high,
    // the stream would simply run on.
    render(node, p, 1, open);
    EXPECT_EQ(render(node, p, 8, gate).frames, reference);
}

TEST(ColouredNoise, NoteStartRepeatsTheStreamOnlyWhenAsked) {
    for (float restart : {1.0f, 0.0f}) {
        const Params p = with_seed(3, restart);
        ColouredNoiseNode node = ColouredNoiseNode::make(48000.0f, 16, false, p, 21);
        const auto first = render(node, p, 200).frames;
        node.note_start(p);
        const auto second = render(node, p, 200).frames;
        EXPECT_EQ(first == second, restart == 1.0f) << restart;
    }
    const Params p = with_seed(3);
    ColouredNoiseNode node = ColouredNoiseNode::make(48000.0f, 16, false, p, 21);
    const auto first = render(node, p, 50).frames;
    // `reset` goes back to the start of the stream even with the restart parameter at 0, unlike
    // the note start above.
    node.reset(p);
    EXPECT_EQ(render(node, p, 50).frames, first);
}

TEST(ColouredNoise, LevelMultiplierAndOffsetTouchOnlyOutputZero) {
    Params p = with_seed(1);
    ColouredNoiseNode plain = ColouredNoiseNode::make(48000.0f, 8, false, p, 3);
    const auto reference = render(plain, p, 32).frames;
    p[0] = 3.0f;
    p[7] = -0.5f;
    ColouredNoiseNode scaled = ColouredNoiseNode::make(48000.0f, 8, false, p, 3);
    const auto silenced = render(scaled, p, 32).frames;  // input 5 (the multiplier) is 0
    for (std::size_t i = 0; i < reference.size(); ++i) {
        // The zero multiplier cancels the level of 3, and the offset is added after it, so exactly
        // -0.5 is left.
        EXPECT_EQ(silenced[i][0], -0.5f);
        EXPECT_EQ(silenced[i][1], reference[i][1]);
        EXPECT_EQ(silenced[i][2], reference[i][2]);
    }
}

TEST(NoiseNodes, WhiteOutputsStayWithinTheirRange) {
    ColouredNoiseNode coloured = ColouredNoiseNode::make(48000.0f, 2, false, defaults, 0xffffffffu);
    WhiteNoiseNode white = WhiteNoiseNode::make(0x2468ace1u);
    // Started at the opposite ends, so that the first samples replace both.
    float low = 1.0f, high = -1.0f;
    std::array<float, 3> out{};
    for (int i = 0; i < 1000000; ++i) {
        coloured.render(quiet, defaults, out);
        const float w = white.render(1.0f);
        low = std::min({low, out[2], w});
        high = std::max({high, out[2], w});
    }
    std::printf("white noise over 10^6 samples: [%.9f, %.9f]\n", low, high);
    EXPECT_GE(low, -1.0f);
    // The largest 24-bit word gives (2^24 - 1) / 2^23 - 1 = 1 - 2^-23, so 1 itself is never
    // reached.
    EXPECT_LE(high, 1.0f - 0x1p-23f);
}

TEST(WhiteNoise, XorshiftSequenceLevelAndReset) {
    WhiteNoiseNode n = WhiteNoiseNode::make(1);
    // Seed 1 gives the word 270369 after one step of shifts 13, 17, 5.
    EXPECT_EQ(n.render(2.0f), (static_cast<float>(270369u >> 8) * 0x1p-23f - 1.0f) * 2.0f);
    // The second word is kept at level 1 because the first was rendered at level 2. After the
    // reset one sample is thrown away to reach the same word again.
    const float second = n.render(1.0f);
    n.reset();
    n.render(1.0f);
    EXPECT_EQ(n.render(1.0f), second);
}

}  // namespace
}  // namespace velmora::synth::modular
