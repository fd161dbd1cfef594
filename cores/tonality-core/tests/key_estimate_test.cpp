/*
 * Checks key finding from the score of one pitch-class profile up to the key of a whole recording.
 * A profile is scored against major and minor keys, each time window turns its scores into a
 * candidate list, and a path picks one candidate index per window. Equal neighbours then merge
 * into segments, from which one overall key is chosen. Windows, candidate lists and choices run in
 * parallel by index, and most expectations are about ties, thresholds and empty input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "velmora/tonality/key_estimate.hpp"
#include "velmora/tonality/key_sequence.hpp"

namespace velmora::key {
namespace {

// The vector is not normalised, so tests that need a unit profile call normalized() themselves and
// the faint one can keep its small values.
spectrum::PitchClassVector classes(std::initializer_list<int> set, float value = 1.0f) {
    spectrum::PitchClassVector v;
    for (const int pc : set) v[static_cast<std::size_t>(pc)] = value;
    return v;
}

TEST(KeyRanking, EmptyProfileHasNoKey) {
    const auto k = KeyRanking::best_two(spectrum::PitchClassVector{}.bins, "piano-notes");
    EXPECT_EQ(k.mode, KeyMode::None);
    // Tonic 0 is also a real tonic, so only the mode tells that no key was found.
    EXPECT_EQ(k.tonic, 0);
    EXPECT_EQ(k.confidence, 0.0f);
}

TEST(KeyRanking, TriadsGiveTheirKeys) {
    struct Case {
        std::initializer_list<int> set;
        int tonic;
        KeyMode mode;
    };
    // The first number in each set is the tonic. C major and A minor share classes 0 and 4, so the
    // third note alone decides between them.
    for (const Case c : {Case{{0, 4, 7}, 0, KeyMode::Major}, Case{{9, 0, 4}, 9, KeyMode::Minor},
                         Case{{3, 7, 10}, 3, KeyMode::Major}, Case{{7, 11, 2}, 7, KeyMode::Major}}) {
        const auto k = key_estimate::best_two(classes(c.set).bins, "piano-notes");
        EXPECT_EQ(k.tonic, c.tonic);
        EXPECT_EQ(k.mode, c.mode);
        EXPECT_GT(k.confidence, 0.0f);
        EXPECT_LE(k.confidence, 1.0f);
        EXPECT_EQ(k.source, "piano-notes");
    }
}

TEST(KeyRanking, EqualScoresKeepTheEarlierKeyWithZeroConfidence) {
    // A flat profile scores every major key (and every minor key) alike, up to the order of
    // the sums; the first of the equal best keys wins and a tie leaves no confidence.
    spectrum::PitchClassVector flat;
    flat.bins.fill(1.0f / 12.0f);
    std::vector<float> scores;
    // Major comes before minor for each tonic, so index / 2 is the tonic and an odd index means
    // minor: index 5 is tonic 2, minor. max_element returns the first of equal maxima, which is
    // the rule under test.
    for (std::uint64_t t = 0; t < 12; ++t) {
        scores.push_back(KeyProfile::score(flat.bins, t, KeyMode::Major));
        scores.push_back(KeyProfile::score(flat.bins, t, KeyMode::Minor));
    }
    const auto best = std::max_element(scores.begin(), scores.end()) - scores.begin();
    // Adding the same numbers in another order can change the last bits, so exact equality is not
    // certain. Zero confidence is demanded only for an exact tie; otherwise it must merely be
    // tiny.
    const bool tie = std::count(scores.begin(), scores.end(), scores[static_cast<std::size_t>(best)]) > 1;
    const auto k = KeyRanking::best_two(flat.bins, "x");
    EXPECT_EQ(k.tonic, best / 2);
    EXPECT_EQ(k.mode, best % 2 == 0 ? KeyMode::Major : KeyMode::Minor);
    if (tie) {
        EXPECT_EQ(k.confidence, 0.0f);
    }
    EXPECT_LT(k.confidence, 1e-5f);

}

TEST(KeyProfile, ScoreParts) {
    // Only the tonic set: template 0.65 · 1.0, cosine 0.35 · 6.35 / |major profile|.
    const auto c = classes({0});
    // The squares add up to about 164.68, a length of 12.83. The cosine part is then 0.35 · 6.35 /
    // 12.83 = 0.173 and the whole score about 0.823.
    float norm = 0.0f;
    for (const float v : {6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f}) {
        norm += v * v;
    }
    EXPECT_NEAR(KeyProfile::score(c.bins, 0, KeyMode::Major), 0.65f + 0.35f * 6.35f / std::sqrt(norm), 1e-6f);
    // The tonic wraps at 12, so 12 scores exactly as 0 does.
    EXPECT_EQ(KeyProfile::score(c.bins, 12, KeyMode::Major), KeyProfile::score(c.bins, 0, KeyMode::Major));
    EXPECT_EQ(KeyProfile::score(c.bins, 0, KeyMode::None), 0.0f);
    // An all-zero profile has no length to divide by; its score must be 0 and not NaN.
    EXPECT_EQ(KeyProfile::score(spectrum::PitchClassVector{}.bins, 0, KeyMode::Minor), 0.0f);
}

TEST(KeyWindows, Durations) {
    const KeyAnalysisSettings settings;
    auto w = analysis_windows(3.0f, settings);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].end, 3.0f);
    w = analysis_windows(4.0f, settings);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].end, 4.0f);
    w = analysis_windows(10.0f, settings);
    ASSERT_EQ(w.size(), 5u);
    // Windows of 4 s start every 2 s, so neighbours overlap by half. The last one is cut at the
    // end of the recording and lasts only 2 s.
    const float starts[] = {0, 2, 4, 6, 8};
    const float ends[] = {4, 6, 8, 10, 10};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(w[i].start, starts[i]);
        EXPECT_EQ(w[i].end, ends[i]);
    }
    // Window length clamps to 4..12 s.
    w = analysis_windows(30.0f, KeyAnalysisSettings{20.0f, 0.005f, 0.1f});
    // The requested 20 s becomes 12 s, and the step follows the clamped length: 12 / 2 = 6 s.
    EXPECT_EQ(w[1].start, 6.0f);
    EXPECT_EQ(w[0].end, 12.0f);
    EXPECT_TRUE(analysis_windows(INFINITY, settings).empty());
}

TEST(WindowCandidates, UnclearOrQuietWindowsHaveNoKey) {
    const KeyAnalysisSettings settings;
    const auto triad = classes({0, 4, 7}).normalized();
    // The first call fails on clarity (0.02), the second on level (0.004); either is enough. The
    // list then has one entry instead of 25, so an index means something only within its own
    // window's list.
    for (const auto& c : {window_candidates(triad, 0.02f, 0.5f, settings, "velmora-mix"),
                          window_candidates(triad, 0.5f, 0.004f, settings, "velmora-mix")}) {
        ASSERT_EQ(c.size(), 1u);
        EXPECT_EQ(c[0].mode, KeyMode::None);
        EXPECT_EQ(c[0].confidence, 0.0f);
    }
}

TEST(WindowCandidates, OnlyTheBestKeyIsConfident) {
    const auto c = window_candidates(classes({0, 4, 7}).normalized(), 0.6f, 0.1f, {}, "velmora-mix");
    // There are 24 keys, major and minor for each tonic in turn, and the entry for no key comes
    // last at index 24.
    ASSERT_EQ(c.size(), 25u);
    int confident = 0;
    for (std::size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(c[i].tonic, i / 2);
        EXPECT_EQ(c[i].mode, i % 2 == 0 ? KeyMode::Major : KeyMode::Minor);
        if (c[i].confidence > 0.0f) ++confident;
    }
    EXPECT_EQ(confident, 1);
    EXPECT_GT(c[0].confidence, 0.0f);
    EXPECT_LE(c[0].confidence, 0.6f);
    EXPECT_EQ(c[24].mode, KeyMode::None);
    EXPECT_EQ(c[24].confidence, 0.0f);
    EXPECT_EQ(c[24].source, "velmora-mix");
}

TEST(WindowCandidates, WeakBestScoreMakesNoneLikely) {
    // A faint profile: every weighted score stays below 0.08.
    auto faint = classes({0, 4, 7}, 0.01f);
    // The clarity of 0.05 is low but passes the gate that 0.02 fails, so the full list comes back
    // and the last entry can take its 0.5.
    const auto c = window_candidates(faint, 0.05f, 0.1f, {}, "x");
    ASSERT_EQ(c.size(), 25u);
    EXPECT_EQ(c[24].confidence, 0.5f);
}

// Start and end stay zero because segments takes its times from the windows and its source from
// its own argument.
KeyRegion candidate(int tonic, KeyMode mode, float confidence) {
    return KeyRegion{"x", 0, 0, confidence, mode, static_cast<std::uint8_t>(tonic)};
}

TEST(KeySequence, SingleWindowTakesItsHighestAndNoneWinsATie) {
    EXPECT_TRUE(sequence({}).empty());
    EXPECT_EQ(sequence({{candidate(0, KeyMode::Major, 0.2f), candidate(7, KeyMode::Major, 0.6f),
                         candidate(0, KeyMode::None, 0.1f)}}),
              std::vector<std::size_t>{1});
    // No key wins the tie although it stands later in the list, unlike the ranking, where the
    // earlier key is kept.
    EXPECT_EQ(sequence({{candidate(0, KeyMode::Major, 0.5f), candidate(0, KeyMode::None, 0.5f)}}),
              std::vector<std::size_t>{1});
}

TEST(KeySequence, StayingInKeyBeatsABriefChange) {
    // The middle window leans to G, but two changes cost more than the lean gains.
    const std::vector<std::vector<KeyRegion>> windows{
        {candidate(0, KeyMode::Major, 0.5f), candidate(7, KeyMode::Major, 0.0f), candidate(0, KeyMode::None, 0.0f)},
        {candidate(0, KeyMode::Major, 0.1f), candidate(7, KeyMode::Major, 0.3f), candidate(0, KeyMode::None, 0.0f)},
        {candidate(0, KeyMode::Major, 0.5f), candidate(7, KeyMode::Major, 0.0f), candidate(0, KeyMode::None, 0.0f)}};
    // The confidences add up to 1.1 for C throughout and 1.3 for the detour through G, so the
    // detour gains only 0.2.
    EXPECT_EQ(sequence(windows), (std::vector<std::size_t>{0, 0, 0}));
    // A lasting change is followed.
    const std::vector<std::vector<KeyRegion>> change{
        {candidate(0, KeyMode::Major, 0.5f), candidate(7, KeyMode::Major, 0.0f)},
        {candidate(0, KeyMode::Major, 0.0f), candidate(7, KeyMode::Major, 0.5f)},
        {candidate(0, KeyMode::Major, 0.0f), candidate(7, KeyMode::Major, 0.5f)}};
    // With one change the confidences add up to 1.5, against 1.0 for G throughout and 0.5 for C
    // throughout.
    EXPECT_EQ(sequence(change), (std::vector<std::size_t>{0, 1, 1}));
}

TEST(KeySegments, SameKeyWindowsMerge) {
    const std::vector<KeyWindow> windows{{0, 4}, {2, 6}, {4, 8}};
    const std::vector<std::vector<KeyRegion>> cands{
        {candidate(0, KeyMode::Major, 0.3f)}, {candidate(0, KeyMode::Major, 0.5f)}, {candidate(9, KeyMode::Minor, 0.09f)}};
    const auto segs = segments(windows, cands, {0, 0, 0}, "velmora-mix");
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].start, 0.0f);
    EXPECT_EQ(segs[0].end, 6.0f);
    // A merged segment takes the highest confidence of its windows, 0.5, not the mean of 0.4.
    EXPECT_EQ(segs[0].confidence, 0.5f);
    EXPECT_EQ(segs[1].start, 4.0f);  // overlaps the previous segment
    EXPECT_EQ(segs[1].tonic, 9);
    EXPECT_EQ(segs[1].source, "velmora-mix");
    // Out-of-range choices are skipped.
    EXPECT_EQ(segments(windows, cands, {0, 5, 0}, "x").size(), 2u);
}

TEST(OverallKey, LongestConfidentKeyWins) {
    // The second key wins with 20 s at 0.3 against 10 s at 0.5: length times confidence is 6
    // against 5. The result still reports the segment's own 0.3.
    const std::vector<KeyRegion> segs{{"a", 0, 10, 0.5f, KeyMode::Major, 0}, {"b", 10, 30, 0.3f, KeyMode::Major, 7}};
    const auto k = overall_key(segs);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->tonic, 7);
    EXPECT_EQ(k->mode, KeyMode::Major);
    EXPECT_EQ(k->confidence, 0.3f);
    EXPECT_EQ(k->source, "b");
}

TEST(OverallKey, TiesGoToTheFirstSegmentAndNoneSegmentsDoNotCount) {
    const std::vector<KeyRegion> tie{{"a", 0, 10, 0.5f, KeyMode::Minor, 4}, {"b", 10, 20, 0.5f, KeyMode::Major, 2}};
    EXPECT_EQ(overall_key(tie)->tonic, 4);
    // Each entry fails for its own reason: no key, a confidence that is not a number, and an end
    // before the start. With nothing left the result is empty, and the caller must supply a
    // fallback.
    const std::vector<KeyRegion> none{{"a", 0, 10, 0.5f, KeyMode::None, 0}, {"b", 10, 20, NAN, KeyMode::Major, 2},
                                      {"c", 20, 10, 0.5f, KeyMode::Major, 3}};
    EXPECT_FALSE(overall_key(none).has_value());
    EXPECT_FALSE(overall_key({}).has_value());
}

}  // namespace
}  // namespace velmora::key
