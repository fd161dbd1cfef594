// Posterior frames of a window, the check of a whole list, and the fusion into candidates.

#include <cmath>

#include <gtest/gtest.h>

#include "velmora/chord/posterior.hpp"

namespace velmora::chord {
namespace {

// Every class gets 1/170, so the values sum to one up to rounding and a test can break a single
// rule by changing one of them. Slots 170 and 171, behind the classes, hold the start and end in
// seconds.
PosteriorFrame uniform_frame(float start, float end) {
    PosteriorFrame f;
    for (std::size_t k = 0; k < model_class_count; ++k) f.values[k] = 1.0f / 170.0f;
    f.values[170] = start;
    f.values[171] = end;
    return f;
}

PosteriorFrame peaked(float start, float end, std::size_t klass, float mass) {
    PosteriorFrame f;
    const float rest = (1.0f - mass) / 169.0f;
    for (std::size_t k = 0; k < model_class_count; ++k) f.values[k] = k == klass ? mass : rest;
    f.values[170] = start;
    f.values[171] = end;
    return f;
}

TEST(HybridClassScores, WindowTimesAndLimits) {
    std::vector<float> logits(108 * 170, 0.0f);
    std::vector<PosteriorFrame> out;
    // Window 2 starts at 2 × 10 s = 20 s and frames step by 10 / 108 s. The last valid frame runs
    // on to the window's end at 30 s, since the 100 s limit lies beyond it.
    hybrid_class_scores(out, logits, 2, 3, 100.0f);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FLOAT_EQ(out[0].start(), 20.0f);
    EXPECT_FLOAT_EQ(out[1].start(), 20.0f + 0.09259259f);
    EXPECT_FLOAT_EQ(out[2].start(), 20.0f + 2 * 0.09259259f);
    EXPECT_FLOAT_EQ(out[1].end(), out[1].start() + 0.09259259f);
    EXPECT_EQ(out[2].end(), 30.0f);
    for (std::size_t k = 0; k < 170; ++k) EXPECT_FLOAT_EQ(out[0].probability(k), 1.0f / 170.0f);

    // Scores are appended, so the list is emptied to count one call alone.
    out.clear();
    hybrid_class_scores(out, logits, 0, 108, 0.1f);  // frame 1 starts at 0.0926, frame 2 past the limit
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].end(), 0.1f);
    out.clear();
    hybrid_class_scores(out, logits, 0, 0, 10.0f);
    EXPECT_TRUE(out.empty());
}

TEST(ChordPosterior, ValidateReportsTheFirstViolation) {
    struct Case {
        const char* name;
        std::vector<PosteriorFrame> frames;
        std::optional<std::string> error;
    };
    // Equal start times pass the order rule, so the check gets as far as frame 3. The value 1.5
    // also spoils the sum, yet the probability error is the one reported.
    auto bad_probability = std::vector<PosteriorFrame>(4, uniform_frame(0.0f, 0.1f));
    bad_probability[3].values[7] = 1.5f;
    auto infinite = std::vector<PosteriorFrame>{uniform_frame(0.0f, 0.1f)};
    infinite[0].values[0] = INFINITY;
    auto over = std::vector<PosteriorFrame>{uniform_frame(0.0f, 0.1f)};
    // The tolerance on the sum lies between the two offsets: 3e-5 too much is rejected, 1e-5 is
    // accepted.
    over[0].values[0] += 3e-5f;
    auto slightly = std::vector<PosteriorFrame>{uniform_frame(0.0f, 0.1f)};
    slightly[0].values[0] += 1e-5f;
    const std::vector<Case> cases{
        {"empty", {}, std::nullopt},
        {"reversed", {uniform_frame(2.0f, 1.9f)}, "invalid posterior time interval at frame 0"},
        {"negative", {uniform_frame(-0.1f, 1.0f)}, "invalid posterior time interval at frame 0"},
        {"order", {uniform_frame(1.0f, 1.1f), uniform_frame(0.5f, 1.2f)},
         "posterior frame 1 violates the ordered BTC window contract"},
        {"probability", bad_probability, "invalid posterior probability at frame 3, class 7"},
        {"infinite", infinite, "invalid posterior probability at frame 0, class 0"},
        {"sum", over, "posterior probabilities at frame 0 do not sum to one"},
        {"close", slightly, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = ChordPosterior::validate(c.frames);
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(message(result.error()), *c.error) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name;
        }
    }
}

// Returns a fresh list each time, because fusing changes the candidates in place and the tests
// subtract the untouched scores. The last field is the root, so 7 is G.
std::vector<ChordCandidate> sample_candidates() {
    return {{1.0f, 0.8f, ChordQuality::Major, 0},
            {0.9f, 0.5f, ChordQuality::DominantNinth, 0},
            {0.8f, 0.5f, ChordQuality::Major, 7},
            {0.7f, 0.0f, ChordQuality::NoChord, 0}};
}

TEST(FusePosteriors, CoverageAndModelBelief) {
    // Half the energy on C and a quarter each on E and G: the tones of a C major triad sound,
    // while the other tones of a ninth are zero.
    spectrum::PitchClassVector p;
    p[0] = 0.5f;
    p[4] = 0.25f;
    p[7] = 0.25f;
    const std::vector<PosteriorFrame> model{peaked(0.0f, 1.0f, 1, 0.9f)};  // C major (model quality 1)

    // The only model frame covers 0 to 1 s, so a segment from 2.0 s has no overlap and must stay
    // exactly as it was.
    auto outside = sample_candidates();
    fuse_model_posteriors(2.0f, 2.1f, outside, model, p);
    EXPECT_EQ(outside, sample_candidates());

    auto full = sample_candidates();
    fuse_model_posteriors(0.2f, 0.3f, full, model, p);
    auto half = sample_candidates();
    // Only 0.95 to 1.0 s of this 0.1 s segment lies inside the model frame, which makes the
    // coverage one half.
    fuse_model_posteriors(0.95f, 1.05f, half, model, p);
    const auto base = sample_candidates();
    // G is ruled out by the model; half coverage moves half as far.
    const float full_g = full[2].score - base[2].score;
    const float half_g = half[2].score - base[2].score;
    EXPECT_LT(full_g, -1.0f);
    EXPECT_NEAR(half_g, full_g / 2.0f, 1e-4f);
    // A ninth always takes K = −3, with J shrinking it only for chords whose tones all sound.
    const float root_term = 0.3f * std::log(std::max((0.9f + 13 * (0.1f / 169.0f)) / (1.0f - 0.1f / 169.0f), 0.0001f));
    // Root C collects the peak and 13 small classes, about 0.9077, and the divisor is about
    // 0.9994. The root term is then near -0.0289, and the expected change near -0.389.
    EXPECT_NEAR(full[1].score - base[1].score, root_term * (1.0f - 0.1f / 169.0f) - 0.36f * (1.0f - 0.1f / 169.0f), 1e-3f);
    EXPECT_EQ(full[3].confidence, 0.0f);

    // With 0.995 on class 168 only 0.005 is left for the others, and the candidates must not move
    // even at full coverage.
    auto outside_vocab = sample_candidates();
    const std::vector<PosteriorFrame> unknown{peaked(0.0f, 1.0f, 168, 0.995f)};
    fuse_model_posteriors(0.2f, 0.3f, outside_vocab, unknown, p);
    EXPECT_EQ(outside_vocab, sample_candidates());

    std::vector<ChordCandidate> only_none{{0.5f, 0.0f, ChordQuality::NoChord, 0}};
    fuse_model_posteriors(0.2f, 0.3f, only_none, model, p);
    EXPECT_EQ(only_none[0].score, 0.5f);
}

}  // namespace
}  // namespace velmora::chord
