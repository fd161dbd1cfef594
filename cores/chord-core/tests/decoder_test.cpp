// The grouped Viterbi decoder against a direct search over every predecessor pair.

#include <random>

#include <gtest/gtest.h>

#include "support/viterbi_oracle.hpp"
#include "velmora/chord/candidates.hpp"

namespace velmora::chord {
namespace {

using Frames = std::vector<std::vector<ChordCandidate>>;

// Verifies the chord path search by comparing decode_sequence with decode_exhaustive on the same
// candidate lists, both small random ones full of ties and large ones of realistic size. What is
// compared is the chosen index per frame, so ties must be broken identically too. Further tests
// fix the values of transition_score, the results for empty and tied input, and the checks that
// stop the program when trace_back or the decoder meets an impossible index.
ChordCandidate chord_of(std::uint8_t root, ChordQuality q, float score, float confidence = 0.0f) {
    return {score, confidence, q, root};
}
ChordCandidate none(float score) { return {score, 0.0f, ChordQuality::NoChord, 0}; }

TEST(Decoder, EqualsTheExhaustiveSearchOnRandomListsWithTies) {
    // The fixed seed makes a failing round repeatable from its number.
    std::mt19937 rng(20261215);
    // Few roots, qualities and score values, so equal scores and equal paths are common.
    std::uniform_int_distribution<int> frames_n(1, 7), cands_n(1, 9), root(0, 3), quality(0, 22), value(0, 6);
    std::uniform_int_distribution<int> special(0, 40);
    int compared = 0;
    for (int round = 0; round < 12000; ++round) {
        Frames frames(static_cast<std::size_t>(frames_n(rng)));
        for (auto& f : frames) {
            const int n = cands_n(rng);
            for (int k = 0; k < n; ++k) {
                // Values 21 and 22 become no chord and the rest are folded onto four qualities.
                // With four roots and seven scores in steps of 0.25, many candidates coincide.
                const int q = quality(rng);
                float score = 0.25f * static_cast<float>(value(rng));
                const int s = special(rng);
                // About one candidate in 41 scores NaN and as many score minus infinity, so both
                // searches must also agree on comparisons that NaN makes false.
                if (s == 0) score = std::numeric_limits<float>::quiet_NaN();
                if (s == 1) score = -std::numeric_limits<float>::infinity();
                const float conf = 0.5f * static_cast<float>(value(rng) % 3);
                if (q > 20) {
                    f.push_back(none(score));
                } else {
                    f.push_back(chord_of(static_cast<std::uint8_t>(root(rng) * 3), static_cast<ChordQuality>(q % 4), score, conf));
                }
            }
        }
        ASSERT_EQ(decode_sequence(frames), chord_test::decode_exhaustive(frames)) << "round " << round;
        ++compared;
    }
    EXPECT_GE(compared, 10000);
}

TEST(Decoder, EqualsTheExhaustiveSearchOnFullFrames) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> score(0.0f, 1.0f);
    Frames frames(40);
    // Each list holds 252 chords plus no chord. The direct search therefore looks at 253 × 253 =
    // 64009 pairs per step, which is why 40 frames are enough here.
    for (auto& f : frames) {
        for (std::uint8_t r = 0; r < 12; ++r) {
            for (std::uint8_t q = 0; q < 21; ++q) f.push_back(chord_of(r, static_cast<ChordQuality>(q), score(rng), score(rng)));
        }
        f.push_back(none(score(rng)));
    }
    EXPECT_EQ(decode_sequence(frames), chord_test::decode_exhaustive(frames));
}

TEST(Decoder, TransitionTerms) {
    const auto c = chord_of(0, ChordQuality::Major, 0);
    EXPECT_EQ(transition_score(c, c), 0.65f);
    // Root distance is taken the shorter way round the octave: 7 semitones up equals 5 down, so
    // the cost is 0.026 × 5 / 6, about 0.022.
    EXPECT_FLOAT_EQ(transition_score(c, chord_of(7, ChordQuality::Major, 0)), -0.026f * 5 / 6);
    EXPECT_EQ(transition_score(c, chord_of(0, ChordQuality::Minor, 0)), -0.03f);
    EXPECT_EQ(transition_score(c, none(0)), -0.08f);
    // Staying on no chord earns the same 0.65 as staying on a chord.
    EXPECT_EQ(transition_score(none(0), none(0)), 0.65f);
}

TEST(Decoder, EdgePaths) {
    EXPECT_TRUE(decode_sequence(Frames{}).empty());
    // One frame without candidates empties the whole path, even though the frame before it could
    // be decoded.
    EXPECT_TRUE(decode_sequence(Frames{{none(0)}, {}}).empty());
    EXPECT_EQ(decode_sequence(Frames{{none(0)}, {none(0)}, {none(0)}}), (std::vector<std::uint64_t>{0, 0, 0}));
    // Equal finals: the later index wins; equal predecessors: the smaller index.
    const auto a = chord_of(0, ChordQuality::Major, 1.0f);
    const auto b = chord_of(0, ChordQuality::Major, 1.0f);
    EXPECT_EQ(decode_sequence(Frames{{a, b}}), (std::vector<std::uint64_t>{1}));
    // Index 1 won while this frame was the last one. Now that another frame follows, the same tie
    // is settled among predecessors and index 0 wins.
    EXPECT_EQ(decode_sequence(Frames{{a, b}, {a}}), (std::vector<std::uint64_t>{0, 0}));
}

// A root outside 0..11 or a back-pointer outside its frame is a broken decoder, never a result.
TEST(DecoderDeathTest, BrokenInvariantsStopWithTheirText) {
    const auto major = chord_of(0, ChordQuality::Major, 1.0f);
    EXPECT_DEATH(decode_sequence(Frames{{chord_of(12, ChordQuality::Major, 1.0f)}, {major}}),
                 "velmora: broken invariant: chord candidate root or quality out of range");
    const Frames two{{major, major}, {major}};
    // One list per frame, one pointer per candidate. The first frame has no predecessor and stays
    // empty. Starting at candidate 0 of the second frame, pointer 1 leads back to candidate 1,
    // giving {1, 0}.
    const std::vector<std::vector<std::uint64_t>> fine{{}, {1}};
    EXPECT_EQ(trace_back(fine, 0, two), (std::vector<std::uint64_t>{1, 0}));
    EXPECT_DEATH(trace_back(fine, 1, two), "velmora: broken invariant: chord path index past its back-pointers");
    // The first frame has candidates 0 and 1, so pointer 2 is the smallest value that lies outside
    // it.
    const std::vector<std::vector<std::uint64_t>> outside{{}, {2}};
    EXPECT_DEATH(trace_back(outside, 0, two), "velmora: broken invariant: chord back-pointer past its frame");
}

}  // namespace
}  // namespace velmora::chord
