/*
 * Checks how a pitch-class profile is matched to chords: which root and quality win, in what order
 * ties fall and how confident the result is. The tests mostly build a profile, rank it with
 * profile_candidates and compare that with best_for_profile, which names a single chord or NoChord
 * when the score misses the minimum. The confidence formula is also tested alone at its limits.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "velmora/harmony/chord_template.hpp"

namespace velmora::harmony {
namespace {

// Gives each listed pitch class the weight 1 and leaves the rest at 0. The index is not checked,
// and a negative number would become huge in the cast, so pass only 0..11.
PitchProfile profile_of(std::initializer_list<int> pitch_classes) {
    PitchProfile p{};
    for (const int pc : pitch_classes) p[static_cast<std::size_t>(pc)] = 1.0f;
    return p;
}

TEST(ChordTemplate, SilentProfileGivesNoChord) {
    // The ranked list applies no cut-off: even silence yields the two entries asked for, led by
    // root 0 and Major at score 0. Turning this into NoChord is left to best_for_profile.
    const auto kept = chord_template::profile_candidates(PitchProfile{}, 0.012f, 0.3f, 2);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].root, 0u);
    EXPECT_EQ(kept[0].quality, ChordQuality::Major);
    EXPECT_EQ(kept[0].score, 0.0f);
    const auto best = chord_template::best_for_profile(PitchProfile{}, 0.3f);
    EXPECT_EQ(best.root, 0);
    EXPECT_EQ(best.quality, ChordQuality::NoChord);
    EXPECT_EQ(best.confidence, 0.0f);
}

TEST(ChordTemplate, TriadsAndSeventhsWithTheirRunnersUp) {
    struct Case {
        PitchProfile profile;
        ChordQuality best;
        float best_score;
        ChordQuality runner_up;
        float runner_up_score;
        float confidence;
    };
    // Confidence grows with the lead over the runner-up: 0.144 gives 0.245, 0.174 gives 0.295 and
    // 0.205 gives 0.348.
    const Case cases[] = {
        {profile_of({0, 4, 7}), ChordQuality::Major, 1.0f, ChordQuality::AddNinth, 0.826f, 0.295f},
        {profile_of({0, 3, 7}), ChordQuality::Minor, 1.0f, ChordQuality::MinorSixth, 0.795f, 0.348f},
        {profile_of({0, 4, 7, 10}), ChordQuality::DominantSeventh, 0.988f, ChordQuality::DominantNinth, 0.844f,
         0.245f},
    };
    for (const auto& c : cases) {
        const auto kept = chord_template::profile_candidates(c.profile, 0.012f, 0.3f, 2);
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept[0].quality, c.best);
        EXPECT_EQ(kept[0].root, 0u);
        EXPECT_NEAR(kept[0].score, c.best_score, 1e-6);
        EXPECT_EQ(kept[1].quality, c.runner_up);
        // The expected runner-up scores are rounded to three digits, hence the wider tolerance
        // than for the best score.
        EXPECT_NEAR(kept[1].score, c.runner_up_score, 1e-3);
        EXPECT_NEAR(kept[0].confidence, c.confidence, 1e-3);
        EXPECT_EQ(kept[1].confidence, 0.0f) << "the runner-up has no margin";
        const auto best = chord_template::best_for_profile(c.profile, 0.3f);
        EXPECT_EQ(best.quality, c.best);
        EXPECT_EQ(best.root, 0);
        EXPECT_EQ(best.confidence, kept[0].confidence);
    }
}

TEST(ChordTemplate, MinimumScoreIsInclusive) {
    const auto profile = profile_of({2, 6, 9});  // D major, score exactly 1
    EXPECT_EQ(chord_template::best_for_profile(profile, 1.0f).quality, ChordQuality::Major);
    EXPECT_EQ(chord_template::best_for_profile(profile, 1.0f).root, 2);
    // The next float above 1 misses the score of 1 by the smallest possible step, so this and the
    // calls above pin the comparison as score >= minimum.
    const auto none = chord_template::best_for_profile(profile, std::nextafter(1.0f, 2.0f));
    EXPECT_EQ(none.quality, ChordQuality::NoChord);
    EXPECT_EQ(none.root, 2) << "the best root is kept";
    EXPECT_EQ(none.confidence, 0.0f);
}

TEST(ChordTemplate, EqualScoresKeepRootThenQualityOrder) {
    // C and C# at equal weight: C5-like evidence is ambiguous between many chords; every pair of
    // equal scores must keep generation order.
    PitchProfile p{};
    // Only pitch class 0 sounds.
    p[0] = 1.0f;
    // 252 is 12 roots times 21 qualities, so the whole ranking is kept and each neighbouring pair
    // can be checked.
    const auto kept = chord_template::profile_candidates(p, 0.012f, 0.3f, 252);
    ASSERT_EQ(kept.size(), 252u);
    for (std::size_t i = 1; i < kept.size(); ++i) {
        ASSERT_GE(kept[i - 1].score, kept[i].score);
        if (kept[i - 1].score == kept[i].score) {
            // Rebuilds the generation index: root 0 with quality 20 is 20, and root 1 with quality
            // 0 follows as 21. An unstable sort could swap equal scores and break this order.
            const auto a = kept[i - 1].root * 21 + static_cast<std::uint64_t>(kept[i - 1].quality);
            const auto b = kept[i].root * 21 + static_cast<std::uint64_t>(kept[i].quality);
            EXPECT_LT(a, b);
        }
    }
    // Keeping zero still keeps one candidate.
    EXPECT_EQ(chord_template::profile_candidates(p, 0.012f, 0.3f, 0).size(), 1u);
}

TEST(ChordTemplate, ConfidenceRules) {
    // Only a finite score above zero earns any confidence; even infinity, which exceeds every
    // minimum, gives 0.
    EXPECT_EQ(chord_template::candidate_confidence(0.0f, 0.0f, 0.3f), 0.0f);
    EXPECT_EQ(chord_template::candidate_confidence(-1.0f, 0.0f, 0.3f), 0.0f);
    EXPECT_EQ(chord_template::candidate_confidence(std::numeric_limits<float>::infinity(), 0.0f, 0.3f), 0.0f);
    EXPECT_EQ(chord_template::candidate_confidence(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.3f), 0.0f);
    // Full score and full margin: both terms saturate.
    EXPECT_FLOAT_EQ(chord_template::candidate_confidence(1.0f, 0.0f, 0.3f), 1.0f);
    // A minimum below 0.001 counts as 0.001.
    EXPECT_FLOAT_EQ(chord_template::candidate_confidence(0.001f, 0.0f, 0.0f),
                    0.5f * (0.3f * 1.0f + 0.7f * 1.0f));
}

TEST(ChordTemplate, NotANumberProfileNeverWins) {
    PitchProfile p = profile_of({0, 4, 7});
    p[1] = std::numeric_limits<float>::quiet_NaN();  // every score sees it through the total
    // A NaN score makes every ordering comparison false, so a check written as score < minimum
    // would not reject it on its own.
    const auto best = chord_template::best_for_profile(p, 0.3f);
    EXPECT_EQ(best.quality, ChordQuality::NoChord);
    EXPECT_EQ(best.confidence, 0.0f);
}

}  // namespace
}  // namespace velmora::harmony
