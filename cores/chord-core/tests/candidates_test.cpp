// Frame candidates: weak frames, the score's penalties, ordering, key context and recurrence.

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "velmora/chord/candidates.hpp"
#include "velmora/tonality/key_estimate.hpp"

namespace velmora::chord {
namespace {

// Feeds artificial frame evidence to the candidate ranking and checks which chords come out, in
// what order and with what score. triad_frame supplies most of the evidence, and tests then change
// single fields to isolate one rule. frame_candidates is tested for weak frames, ties and key
// regions, and chord_template::score is called directly for its penalties. The last test ranks a
// series of frames first and then passes evidence and lists together to reinforce_recurring, which
// changes the lists in place.
FrameEvidence triad_frame(std::array<int, 3> tones, float energy = 0.1f) {
    FrameEvidence ev;
    ev.time = 1.0f;
    ev.end = 1.1f;
    for (int t : tones) ev.pitch_classes[static_cast<std::size_t>(t)] = 1.0f / 3.0f;
    // The first tone is also the bass, so the order of the tones matters: {4, 7, 11} puts the bass
    // on 4.
    ev.bass[static_cast<std::size_t>(tones[0])] = 1.0f;
    ev.energy = energy;
    ev.concentration = 1.0f;
    return ev;
}

TEST(FrameCandidates, WeakFramesGiveOnlyNoChord) {
    const ChordAnalysisSettings settings;
    FrameEvidence two = triad_frame({0, 4, 7});
    // Clearing the triad first leaves exactly two classes once the next lines have run. Two
    // classes are enough for a full list when there is a bass, but not without one.
    two.pitch_classes = {};
    two.pitch_classes[0] = 0.6f;
    two.pitch_classes[7] = 0.4f;
    FrameEvidence two_no_bass = two;
    two_no_bass.bass = {};
    FrameEvidence single = triad_frame({0, 4, 7});
    // The flag alone decides here: three strong classes remain, yet the result is a single default
    // candidate, which stands for no chord.
    single.single_note = true;
    // Only the energy differs from a normal triad frame, 0.004 instead of 0.1, so the level is
    // what reduces the list to one entry.
    const FrameEvidence quiet = triad_frame({0, 4, 7}, 0.004f);
    EXPECT_EQ(frame_candidates(two_no_bass, settings, {}).size(), 1u);
    EXPECT_EQ(frame_candidates(two, settings, {}).size(), 253u);
    EXPECT_EQ(frame_candidates(single, settings, {}), (std::vector<ChordCandidate>{ChordCandidate{}}));
    EXPECT_EQ(frame_candidates(quiet, settings, {}).size(), 1u);
}

TEST(FrameCandidates, CMajorTriadComesFirstAndNoChordLast) {
    const auto list = frame_candidates(triad_frame({0, 4, 7}), ChordAnalysisSettings{}, {});
    // 12 roots times 21 qualities make 252 chords, and no chord adds one more.
    ASSERT_EQ(list.size(), 253u);
    EXPECT_EQ(list[0].root, 0);
    EXPECT_EQ(list[0].quality, ChordQuality::Major);
    EXPECT_EQ(list.back().quality, ChordQuality::NoChord);
    // The loop stops before the last entry because no chord is placed there whatever its score, so
    // it takes no part in the descending order.
    for (std::size_t k = 1; k + 1 < list.size(); ++k) EXPECT_GE(list[k - 1].score, list[k].score);
    EXPECT_GT(list[0].confidence, 0.9f);
}

TEST(FrameCandidates, EqualScoresKeepRootThenQualityOrder) {
    // Root and fifth only: Csus2 and Csus4 score alike, and so do C major and C minor.
    FrameEvidence open_fifth;
    open_fifth.energy = 0.1f;
    open_fifth.bass[0] = 1.0f;
    open_fifth.pitch_classes[0] = 0.5f;
    open_fifth.pitch_classes[7] = 0.5f;
    const auto list = frame_candidates(open_fifth, ChordAnalysisSettings{}, {});
    // Csus2 is 0, 2, 7 and Csus4 is 0, 5, 7, so both match the two sounding classes and miss one
    // tone. The scores must be exactly equal, otherwise the order below would say nothing about
    // ties.
    EXPECT_EQ(list[0].score, list[1].score);
    EXPECT_EQ(list[0].root, 0);
    EXPECT_EQ(list[0].quality, ChordQuality::SuspendedSecond);
    EXPECT_EQ(list[1].quality, ChordQuality::SuspendedFourth);
    const auto at = [&](ChordQuality q) {
        return std::find_if(list.begin(), list.end(), [&](const ChordCandidate& c) { return c.root == 0 && c.quality == q; }) -
               list.begin();
    };
    // The same tie arises between 0, 4, 7 and 0, 3, 7. Being direct neighbours shows that no other
    // chord comes between equal scores of one root.
    EXPECT_EQ(at(ChordQuality::Major) + 1, at(ChordQuality::Minor));
}

TEST(ChordTemplateScore, PenaltiesForMissingRootAndExtraTones) {
    const ChordAnalysisSettings settings;
    FrameEvidence ev = triad_frame({4, 7, 11});
    // C major without its root pays 0.035 more than the same arithmetic with a root present.
    const float with_root_missing = chord_template::score(ev, 0, ChordQuality::Major, settings);
    // The root had no weight at all before this. A small 0.03 is enough to count as present, and
    // since it also adds to a chord tone, the gain has to exceed the bare penalty of 0.035.
    ev.pitch_classes[0] = 0.03f;
    const float with_root = chord_template::score(ev, 0, ChordQuality::Major, settings);
    EXPECT_GT(with_root - with_root_missing, 0.035f);
    EXPECT_EQ(chord_template::score(ev, 0, ChordQuality::NoChord, settings), 0.0f);
    // A ninth pays 2 × (0.012 + 0.005) + 0.026 beyond its tones.
    FrameEvidence all;
    for (auto& v : all.pitch_classes.bins) v = 0.0f;
    // The ninth's penalties add up to 0.034 + 0.026 = 0.06. On a frame without any tones the score
    // is expected to be 0, not a negative number.
    EXPECT_EQ(chord_template::score(all, 0, ChordQuality::DominantNinth, settings), 0.0f);
}

TEST(FrameCandidates, KeyContext) {
    const ChordAnalysisSettings settings;
    const auto ev = triad_frame({0, 4, 7});
    const auto plain = frame_candidates(ev, settings, {});
    const auto score_of = [](const std::vector<ChordCandidate>& list, std::uint8_t root, ChordQuality q) {
        for (const auto& c : list) {
            if (c.root == root && c.quality == q) return c.score;
        }
        // Reached only if the chord is not in the list.
        return -1.0f;
    };
    // This region covers the frame at 1.0 s but has no mode, while the next one has a mode but
    // begins at 5.0 s. Either way the whole list must stay identical, order and confidences
    // included.
    key::KeyRegion none_mode{"", 0.0f, 10.0f, 1.0f, key::KeyMode::None, 0};
    key::KeyRegion outside{"", 5.0f, 10.0f, 1.0f, key::KeyMode::Major, 0};
    const std::vector<key::KeyRegion> unchanged_a{none_mode};
    const std::vector<key::KeyRegion> unchanged_b{outside};
    EXPECT_EQ(frame_candidates(ev, settings, unchanged_a), plain);
    EXPECT_EQ(frame_candidates(ev, settings, unchanged_b), plain);
    // Both regions cover the frame, and they disagree: D belongs to C major but not to F# major,
    // and C# the other way round. If the second region were used, both comparisons below would
    // turn around.
    const std::vector<key::KeyRegion> c_major{{"", 0.0f, 10.0f, 1.0f, key::KeyMode::Major, 0},
                                              {"", 0.0f, 10.0f, 1.0f, key::KeyMode::Major, 6}};
    const auto keyed = frame_candidates(ev, settings, c_major);
    // D is a degree of C major, C# is not; the first region wins over the F# one.
    EXPECT_GT(score_of(keyed, 2, ChordQuality::Minor), score_of(plain, 2, ChordQuality::Minor));
    EXPECT_LT(score_of(keyed, 1, ChordQuality::Major), score_of(plain, 1, ChordQuality::Major));
}

TEST(ReinforceRecurring, BonusFollowsTheCountsOfTheRoot) {
    const ChordAnalysisSettings settings;
    std::vector<FrameEvidence> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(triad_frame({0, 4, 7}));
    for (int i = 0; i < 2; ++i) frames.push_back(triad_frame({0, 3, 7}));
    for (int i = 0; i < 4; ++i) frames.push_back(triad_frame({2, 6, 9}));
    std::vector<std::vector<ChordCandidate>> lists;
    for (const auto& f : frames) lists.push_back(frame_candidates(f, settings, {}));
    const auto before = lists;
    reinforce_recurring(frames, lists);
    // Old and new scores are matched by position, so this relies on reinforce_recurring leaving
    // the order of each list alone. If it sorted the lists, the difference would mix two chords.
    const auto change = [&](std::size_t frame, std::uint8_t root, ChordQuality q) {
        for (std::size_t k = 0; k < lists[frame].size(); ++k) {
            if (lists[frame][k].root == root && lists[frame][k].quality == q) {
                return lists[frame][k].score - before[frame][k].score;
            }
        }
        return -1.0f;
    };
    EXPECT_NEAR(change(0, 0, ChordQuality::Major), 0.08f, 1e-6f);
    // The bonus scales with the square root of the count relative to the root's most frequent
    // quality: 2 minor frames against 8 major ones give 0.08 × 0.5 = 0.04.
    EXPECT_NEAR(change(0, 0, ChordQuality::Minor), 0.08f * std::sqrt(2.0f / 8.0f), 1e-6f);
    EXPECT_EQ(change(0, 2, ChordQuality::Major), 0.0f);  // D counted 4 times only
    EXPECT_EQ(lists[0].back().score, before[0].back().score);
}

}  // namespace
}  // namespace velmora::chord
