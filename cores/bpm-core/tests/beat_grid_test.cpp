/*
 * Checks how beat times from a library become the final beat grid, and when they are replaced by
 * evenly spaced beats. Usable beats are kept, with near duplicates removed; beats that are out of
 * order, too few or too irregular give way to a uniform grid built from the tempo. The grid's kind
 * tells which of these was taken and its adjustment tells why. The uniform stepping and the
 * regularity measure behind that choice are also tested on their own.
 */
#include "velmora/bpm/beat_grid.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::beat_grid {
namespace {

// Numbers the beats in the order given, without sorting, so that a test can pass times that are
// out of order or not numbers.
std::vector<BeatMark> marks(std::vector<float> times, float confidence = 0.8f) {
    std::vector<BeatMark> beats;
    for (const float t : times) beats.push_back({beats.size(), t, confidence});
    return beats;
}

std::vector<float> times_of(const BeatGrid& grid) {
    std::vector<float> t;
    for (const BeatMark& b : grid.beats) t.push_back(b.time);
    return t;
}

TEST(BeatGridBuild, Cases) {
    struct Case {
        const char* name;
        std::vector<float> beats;
        std::uint64_t samples;
        float bpm;
        bool corrected;
        std::string kind;
        std::optional<std::string> adjustment;
        std::vector<float> times;
    };
    // Cases run at 8000 Hz, so 16000 samples are 2 s, and 120 BPM is a period of 0.5 s. The end
    // counts as inside: 8000 samples give beats at 0, 0.5 and 1.0 s. Dropping a near duplicate
    // changes the adjustment but not the kind, as the remaining beats are still the library's.
    // Without a tempo good beats are kept, while beats out of order leave an empty grid, since
    // there is no period to step by.
    const std::vector<Case> cases = {
        {"clean library beats", {0.0f, 0.5f, 1.0f, 1.5f}, 16000, 120.0f, false, "aubio-beat-tracker", std::nullopt,
         {0.0f, 0.5f, 1.0f, 1.5f}},
        {"near duplicate dropped", {0.0f, 0.5f, 0.51f, 1.0f}, 16000, 120.0f, false, "aubio-beat-tracker",
         "duplicate", {0.0f, 0.5f, 1.0f}},
        {"out of order: uniform from the earliest beat", {0.7f, 0.2f, 1.2f}, 12000, 120.0f, false,
         "fallback_uniform_grid", "remap", {0.2f, 0.7f, 1.2f}},
        {"one beat", {0.3f}, 8000, 120.0f, false, "fallback_uniform_grid", "fallback", {0.3f, 0.8f}},
        {"no beats", {}, 8000, 120.0f, false, "fallback_uniform_grid", "fallback", {0.0f, 0.5f, 1.0f}},
        {"irregular beats", {0.0f, 1.5f, 3.0f}, 16000, 120.0f, false, "fallback_uniform_grid", "fallback",
         {0.0f, 0.5f, 1.0f, 1.5f, 2.0f}},
        {"corrected", {0.6f, 1.1f}, 12000, 120.0f, true, "corrected_uniform_grid", "corrected",
         {0.1f, 0.6f, 1.1f}},
        {"anchor past the end", {5.0f, 6.0f, 5.5f}, 8000, 120.0f, false, "fallback_uniform_grid", "remap",
         {0.0f, 0.5f, 1.0f}},
        {"no tempo", {0.0f, 0.5f, 1.0f}, 8000, 0.0f, false, "aubio-beat-tracker", std::nullopt,
         {0.0f, 0.5f, 1.0f}},
        {"no tempo, uniform", {1.0f, 0.5f}, 8000, 0.0f, false, "fallback_uniform_grid", "remap", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BeatMark> in = marks(c.beats);
        const BeatGrid grid = build(in, c.samples, 8000, c.bpm, 0.9f, c.corrected);
        EXPECT_EQ(grid.kind, c.kind);
        EXPECT_EQ(grid.adjustment, c.adjustment);
        // The flag and the reason go together: adjusted is true exactly when an adjustment is
        // given.
        EXPECT_EQ(grid.adjusted, c.adjustment.has_value());
        const std::vector<float> got = times_of(grid);
        // Stops the case on a wrong count, as the loop below indexes both lists.
        ASSERT_EQ(got.size(), c.times.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], c.times[i], 1e-5f);
            // Indices are renumbered after a beat is dropped: in the near duplicate case the beat
            // at 1.0 s goes from index 3 to 2.
            EXPECT_EQ(grid.beats[i].index, i);
        }
        EXPECT_TRUE(grid.monotonic);
        // An empty grid reports 0 for its first beat, and a missing tempo reports 0 for the
        // period, so neither value alone proves that there is a beat.
        EXPECT_FLOAT_EQ(grid.first_beat, got.empty() ? 0.0f : got.front());
        EXPECT_FLOAT_EQ(grid.period, c.bpm > 0.0f ? 60.0f / c.bpm : 0.0f);
    }
}

TEST(BeatGridBuild, UniformBeatsCarryTheClampedConfidence) {
    // One beat is too few to keep, which forces the uniform grid and with it the confidence passed
    // to build, 1.8, in place of the 0.8 of the mark.
    const std::vector<BeatMark> in = marks({0.0f});
    const BeatGrid grid = build(in, 8000, 8000, 120.0f, 1.8f, false);
    ASSERT_FALSE(grid.beats.empty());
    EXPECT_FLOAT_EQ(grid.beats[0].confidence, 1.0f);
    EXPECT_EQ(grid.beats.size(), 3u);
    // The beats were placed one period apart, so the regularity is perfect whatever the library
    // delivered.
    EXPECT_FLOAT_EQ(grid.regularity, 1.0f);
}

TEST(BeatGridBuild, NotANumberTimesSortLast) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Comparisons with a NaN are false, so such times need a defined place in the order. Were one
    // taken as the earliest beat, each step from it would be NaN too. The grid fits the earliest
    // real beat, 0.5 s, and covers the start as well.
    const std::vector<BeatMark> in = marks({nan, 0.5f, 1.0f, nan, 1.5f});
    const BeatGrid grid = build(in, 16000, 8000, 120.0f, 0.5f, false);
    EXPECT_EQ(grid.adjustment, "remap");
    EXPECT_EQ(times_of(grid), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f, 2.0f}));
}

TEST(BeatGridUniform, StepsByRepeatedAddition) {
    const std::vector<BeatMark> beats = uniform(16000, 8000, 120.0f, 0.4f);
    // The other members are filler, needed just to hand the beats to times_of. Comparing exactly
    // is fine because multiples of 0.5 have no rounding error in a float.
    EXPECT_EQ(times_of(BeatGrid{beats, {}, {}, 0, 0, 0, false, false}),
              (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f, 2.0f}));
    EXPECT_EQ(beats[4].index, 4u);
    EXPECT_FLOAT_EQ(beats[4].confidence, 0.4f);
    // Without a usable rate or tempo there is no period, and the answer is an empty list, not an
    // error. The NaN needs its own case, since a plain test for bpm <= 0 lets it through.
    EXPECT_TRUE(uniform(16000, 0, 120.0f, 0.4f).empty());
    EXPECT_TRUE(uniform(16000, 8000, 0.0f, 0.4f).empty());
    EXPECT_TRUE(uniform(16000, 8000, -5.0f, 0.4f).empty());
    EXPECT_TRUE(uniform(16000, 8000, std::numeric_limits<float>::quiet_NaN(), 0.4f).empty());
    // Audio of no length still has a beat at 0, because the end itself is included.
    EXPECT_EQ(uniform(0, 8000, 120.0f, 0.4f).size(), 1u);
}

TEST(BeatGridUniform, EndsWhereTheStepNoLongerMovesTheTime) {
    // The period is 60 / 3e9 = 2e-8 s and the audio lasts 8 / 8000 = 0.001 s, so there is room for
    // about 50,000 steps. The call has to finish and the last beat must not lie past the end.
    const std::vector<BeatMark> beats = uniform(8, 8000, 3.0e9f, 1.0f);
    EXPECT_FALSE(beats.empty());
    EXPECT_LE(beats.back().time, 0.001f);
}

TEST(BeatGridRegularity, Cases) {
    struct Case {
        const char* name;
        std::vector<float> times;
        float period;
        float expected;
    };
    // The score is one minus the deviation from the period, as a share of the period: intervals of
    // 0.75 s against 0.5 s deviate by 0.5 and score 0.5. Intervals of 2 s would deviate by 3, are
    // capped at 1 and score 0. Two beats or a missing period cannot be judged and get the middle
    // value 0.5, while a single beat or no interval above zero gets 0.
    const std::vector<Case> cases = {
        {"exactly one period apart", {0.0f, 0.5f, 1.0f, 1.5f}, 0.5f, 1.0f},
        {"two beats", {0.0f, 0.5f}, 0.5f, 0.5f},
        {"one beat", {0.0f}, 0.5f, 0.0f},
        {"no period", {0.0f, 0.5f, 1.0f}, 0.0f, 0.5f},
        {"half off", {0.0f, 0.75f, 1.5f}, 0.5f, 0.5f},
        {"deviation capped at one", {0.0f, 2.0f, 4.0f}, 0.5f, 0.0f},
        {"no positive interval", {1.0f, 1.0f, 0.5f}, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(regularity(marks(c.times), c.period), c.expected);
    }
}

}  // namespace
}  // namespace velmora::beat_grid
