/*
 * Tests the rules that turn a library's answer into the final tempo, with a fake library so that
 * the answer is known exactly. The analysis collects the library's candidates, adds a tempo
 * measured from the onsets and the half or double of the library tempo, and takes the onset tempo
 * when it shows that the library was off by a factor of two. That choice also decides whether the
 * grid keeps the library's beats or is built anew. The rules are first tested one by one and then
 * together through analyze.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "signals.hpp"
#include "velmora/bpm/beat_grid.hpp"
#include "velmora/bpm/tempo.hpp"

namespace velmora::tempo {
namespace {

constexpr TempoRange engine_range{60.0f, 168.0f};
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Returns a fixed answer whatever the audio is, so a wrong tempo or a failure can be staged. The
// settings it was called with are kept for the test to inspect.
class FakeLibrary final : public TempoLibrary {
public:
    explicit FakeLibrary(std::expected<LibraryTempo, std::string> answer) : answer_(std::move(answer)) {}
    std::expected<LibraryTempo, std::string> analyze(std::span<const float>, std::uint32_t,
                                                     const TempoLibrarySettings& settings) const override {
        seen_settings = settings;
        return answer_;
    }
    // Mutable because analyze is const in the interface but has to record its argument.
    mutable TempoLibrarySettings seen_settings;

private:
    std::expected<LibraryTempo, std::string> answer_;
};

// Uses the source and kind constants of the code under test, so the candidate looks like the one
// that onset_interval_candidate adds.
TempoCandidate onset(float bpm, float confidence = 0.7f) {
    return {std::string(onset_interval_source), std::string(kind_onset_peak_interval), bpm, confidence, false};
}

TEST(OnsetCorrection, TakesTheOnsetTempoOnlyAtHalfOrDouble) {
    struct Case {
        const char* name;
        float bpm, confidence;
        std::vector<TempoCandidate> candidates;
        TempoRange range;
        OnsetCorrection expected;
    };
    // The onset tempo wins when it is close to half or double the library's: 141 is 1 BPM from 2 x
    // 70, while 142.6 is 2.6 BPM away and is refused. The corrected confidence is the larger of
    // the library's own and 0.63, which is 0.9 x 0.7 from the onset candidate. A library
    // confidence that is not a number must not spread into the result. When nothing is corrected,
    // tempo and confidence come back unchanged.
    const std::vector<Case> cases = {
        {"double", 70.0f, 0.4f, {onset(141.0f)}, engine_range, {141.0f, 0.63f, true}},
        {"double, stronger library", 70.0f, 0.8f, {onset(141.0f)}, engine_range, {141.0f, 0.8f, true}},
        {"half", 150.0f, 0.5f, {onset(76.0f)}, engine_range, {76.0f, 0.63f, true}},
        {"just outside 2.5", 70.0f, 0.4f, {onset(142.6f)}, engine_range, {70.0f, 0.4f, false}},
        {"neither half nor double", 100.0f, 0.4f, {onset(120.0f)}, engine_range, {100.0f, 0.4f, false}},
        {"out of range", 70.0f, 0.4f, {onset(141.0f)}, {60.0f, 140.0f}, {70.0f, 0.4f, false}},
        {"no onset candidate", 70.0f, 0.4f, {}, engine_range, {70.0f, 0.4f, false}},
        {"only the first is looked at", 70.0f, 0.4f, {onset(100.0f), onset(141.0f)}, engine_range,
         {70.0f, 0.4f, false}},
        {"library confidence not a number", 70.0f, nan, {onset(141.0f)}, engine_range, {141.0f, 0.63f, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OnsetCorrection got = onset_correction(c.bpm, c.confidence, c.candidates, c.range);
        EXPECT_FLOAT_EQ(got.bpm, c.expected.bpm);
        EXPECT_FLOAT_EQ(got.confidence, c.expected.confidence);
        EXPECT_EQ(got.corrected, c.expected.corrected);
    }
}

TEST(MetricalAlternatives, AddsHalfAndDoubleInsideTheRange) {
    struct Case {
        float bpm;
        std::vector<std::pair<std::string, float>> expected;
    };
    // Both bounds are included: 60 from 120 and 168 from 84 are added. For 90 neither 45 nor 180
    // fits. As 168 is less than four times 60, half and double can never both be in this range.
    const std::vector<Case> cases = {
        {90.0f, {}},
        {80.0f, {{"double_time", 160.0f}}},
        {120.0f, {{"half_time", 60.0f}}},
        {84.0f, {{"double_time", 168.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        std::vector<TempoCandidate> candidates;
        metrical_alternatives(candidates, c.bpm, 0.8f, engine_range);
        ASSERT_EQ(candidates.size(), c.expected.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            EXPECT_EQ(candidates[i].source, "music-core-metrical-check");
            EXPECT_EQ(candidates[i].kind, c.expected[i].first);
            EXPECT_FLOAT_EQ(candidates[i].bpm, c.expected[i].second);
            // An alternative gets three quarters of the confidence: 0.75 x 0.8 = 0.6.
            EXPECT_FLOAT_EQ(candidates[i].confidence, 0.6f);
            EXPECT_FALSE(candidates[i].selected);
        }
    }
    std::vector<TempoCandidate> strong;
    // The limit applies after the scaling: 0.75 x 2.0 = 1.5 becomes 1.0. Limiting first would give
    // 0.75.
    metrical_alternatives(strong, 120.0f, 2.0f, engine_range);
    EXPECT_FLOAT_EQ(strong.at(0).confidence, 1.0f);
}

TEST(OnsetIntervalCandidate, MedianPeakIntervalOfTheEnvelope) {
    // Clicks exactly seven hops apart at 8 kHz: 3584 frames, 60 / 0.448 s.
    const std::vector<float> clicks = test::click_track(7 * 512, 8000, 10.0, 256);
    // The function appends to the list it is given, and leaves it alone when it finds no rhythm,
    // so an empty list shows exactly what it added.
    std::vector<TempoCandidate> candidates;
    onset_interval_candidate(candidates, clicks, 8000);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].source, "music-core-onset-interval");
    EXPECT_EQ(candidates[0].kind, "onset_peak_interval");
    EXPECT_FLOAT_EQ(candidates[0].bpm, 60.0f / (3584.0f / 8000.0f));
    EXPECT_FLOAT_EQ(candidates[0].confidence, 0.7f);
    EXPECT_FALSE(candidates[0].selected);
}

TEST(OnsetIntervalCandidate, TakesTheUpperMedianOfTheIntervals) {
    // Clicks on the 512-frame hop at 8 kHz, 7 and 8 hops apart, the first one late enough to
    // be a peak: an even count of intervals takes the longer middle one, an odd count the
    // middle one; no average of the two.
    struct Case {
        std::vector<int> hops;
        int median_hops;
    };
    // The first list sorts to four sevens and four eights, and the upper middle is 8. One more
    // seven makes nine intervals with 7 in the middle. The third has three sevens and five eights
    // in mixed order, so the median cannot be read off by position without sorting.
    const std::vector<Case> cases = {
        {{7, 8, 7, 8, 7, 8, 7, 8}, 8},
        {{7, 8, 7, 8, 7, 8, 7, 8, 7}, 7},
        {{8, 8, 7, 7, 7, 8, 8, 8}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hops.size());
        std::vector<float> clicks(8000 * 12, 0.0f);
        double at = 256.0 + 4 * 512.0;
        // One more click than intervals is needed, hence the <= in the condition and the check
        // before the position moves on.
        for (std::size_t i = 0; i <= c.hops.size(); ++i) {
            // A period of 1e9 frames is far beyond the 12 s buffer, so this gives a single click
            // at the wanted frame.
            const std::vector<float> one = test::click_track(1e9, 8000, 12.0, at);
            for (std::size_t f = 0; f < clicks.size(); ++f) clicks[f] += one[f];
            if (i < c.hops.size()) at += 512.0 * c.hops[i];
        }
        std::vector<TempoCandidate> candidates;
        onset_interval_candidate(candidates, clicks, 8000);
        ASSERT_EQ(candidates.size(), 1u);
        // A median of 7 hops expects about 133.93 BPM and one of 8 hops about 117.19, while an
        // average of 7.5 would give 125 and fail.
        EXPECT_FLOAT_EQ(candidates[0].bpm, 60.0f / (static_cast<float>(512 * c.median_hops) / 8000.0f));
    }
}

TEST(OnsetIntervalCandidate, NothingFromTooLittleOrNoRhythm) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::uint32_t rate;
    };
    std::vector<float> three_clicks = test::click_track(7 * 512, 8000, 1.4, 256);  // 3 peaks only
    std::vector<float> too_slow = test::click_track(8000 * 2, 8000, 12.0, 256);    // 30 BPM
    // The reasons differ: too few samples, no onsets, too few peaks, and a steady rhythm that is
    // too slow. The last case has clicks that work at 8000 Hz, so the zero rate alone must stop
    // it, as no interval could be turned into seconds.
    const std::vector<Case> cases = {
        {"2047 samples", std::vector<float>(2047, 0.5f), 8000},
        {"under one window", std::vector<float>(1000, 0.5f), 8000},
        {"silence", std::vector<float>(80000, 0.0f), 8000},
        {"three peaks", three_clicks, 8000},
        {"slower than 40 BPM", too_slow, 8000},
        {"no sample rate", test::click_track(7 * 512, 8000, 10.0, 256), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TempoCandidate> candidates;
        onset_interval_candidate(candidates, c.samples, c.rate);
        EXPECT_TRUE(candidates.empty());
    }
}

TEST(LongIntervals, KeepsOnlyIntervalsOverFiftyMilliseconds) {
    // The gaps are 0.05, 0.05 and 0.1 s. The two short ones are dropped and not joined into one of
    // 0.1 s, which would put a second entry in the result.
    const std::vector<std::uint64_t> peaks = {0, 400, 800, 1600};
    EXPECT_EQ(long_intervals(peaks, 8000), (std::vector<float>{0.1f}));  // 0.05 s is not longer
    const std::vector<std::uint64_t> close = {0, 512, 1024};
    EXPECT_EQ(long_intervals(close, 8000), (std::vector<float>{0.064f, 0.064f}));
}

TEST(TempoAnalyze, CorrectsADoubleTempoErrorOfTheLibrary) {
    const std::vector<float> clicks = test::click_track(7 * 512, 8000, 10.0, 256);  // 133.93 BPM
    LibraryTempo lib;
    // Double this tempo is 134 BPM, within 0.1 BPM of the onset tempo, so the correction applies.
    lib.bpm = 67.0f;
    lib.confidence = 0.4f;
    lib.beat_times = {0.1f, 1.0f, 1.9f, 2.8f};
    lib.grid_confidence = 0.4f;
    lib.candidates = {{67.0f, 0.6f, true}, {134.0f, 0.3f, false}};
    const FakeLibrary library(lib);

    const auto result = analyze(clicks, 8000, engine_range, library);
    ASSERT_TRUE(result);
    // The analysis itself must ask for the candidates, because the library leaves them out by
    // default.
    EXPECT_TRUE(library.seen_settings.report_candidates);
    const float onset_bpm = 60.0f / (3584.0f / 8000.0f);
    EXPECT_FLOAT_EQ(result->bpm, onset_bpm);
    // The 0.63 from the onset candidate replaces the library's lower 0.4.
    EXPECT_FLOAT_EQ(result->confidence, 0.63f);
    EXPECT_EQ(result->source, "aubio");

    // The order is fixed: the library's entries, the onset tempo, the metrical alternative and
    // last the correction. The double_time entry shows that alternatives start from the
    // uncorrected 67 BPM; from 133.93 BPM there would be a half_time entry instead.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"aubio-beat-periods", "selected"},
        {"aubio-beat-periods", "candidate"},
        {"music-core-onset-interval", "onset_peak_interval"},
        {"music-core-metrical-check", "double_time"},
        {"music-core-half-double-correction", "selected_correction"},
    };
    ASSERT_EQ(result->candidates.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result->candidates[i].source, expected[i].first);
        EXPECT_EQ(result->candidates[i].kind, expected[i].second);
        // Just the last entry may be selected, so the flag that the library had put on its 67 BPM
        // must have been cleared.
        EXPECT_EQ(result->candidates[i].selected, i + 1 == expected.size());
    }
    EXPECT_FLOAT_EQ(result->candidates.back().bpm, onset_bpm);

    const BeatGrid& grid = result->grid;
    EXPECT_EQ(grid.kind, "corrected_uniform_grid");
    EXPECT_EQ(grid.adjustment, "corrected");
    EXPECT_TRUE(grid.adjusted);
    EXPECT_TRUE(grid.monotonic);
    EXPECT_FLOAT_EQ(grid.period, 60.0f / onset_bpm);
    // The beats of the library, starting at 0.1 s, belong to the wrong tempo. The new grid starts
    // at 0.
    EXPECT_FLOAT_EQ(grid.first_beat, 0.0f);
    ASSERT_EQ(grid.beats.size(), 23u);  // 0, 0.448 ... 9.856 s of 10 s
    EXPECT_FLOAT_EQ(grid.beats[1].time, 0.448f);
    EXPECT_FLOAT_EQ(grid.beats[1].confidence, 0.63f);
}

TEST(TempoAnalyze, KeepsTheLibraryTempoAndBeatsWithoutAnError) {
    const std::vector<float> clicks = test::click_track(7 * 512, 8000, 10.0, 256);
    LibraryTempo lib;
    // 133 is close to the onset tempo of 133.93 itself, not to half or double it, so nothing is
    // corrected and the library's value is kept rather than the measured one.
    lib.bpm = 133.0f;
    lib.confidence = 1.7f;
    lib.beat_times = {0.1f, 0.55f, 1.0f, 1.45f, 1.9f};
    // Both confidences are above 1 on purpose: the one for the tempo and the one for the beats
    // have to be limited separately.
    lib.grid_confidence = 3.0f;
    const auto result = analyze(clicks, 8000, engine_range, FakeLibrary(lib));
    ASSERT_TRUE(result);
    EXPECT_FLOAT_EQ(result->bpm, 133.0f);
    EXPECT_FLOAT_EQ(result->confidence, 1.0f);
    ASSERT_EQ(result->candidates.size(), 2u);  // no library tempo added beside the onset candidate
    EXPECT_EQ(result->candidates[0].kind, "onset_peak_interval");
    // Half of 133 is 66.5 BPM and in range, while the double, 266, is not.
    EXPECT_EQ(result->candidates[1].kind, "half_time");
    EXPECT_EQ(result->grid.kind, "aubio-beat-tracker");
    EXPECT_FALSE(result->grid.adjustment);
    ASSERT_EQ(result->grid.beats.size(), 5u);
    EXPECT_FLOAT_EQ(result->grid.beats[4].time, 1.9f);
    EXPECT_FLOAT_EQ(result->grid.beats[4].confidence, 1.0f);
}

TEST(TempoAnalyze, AddsTheLibraryTempoWhenNothingElseWasFound) {
    const std::vector<float> silence(8000, 0.0f);
    LibraryTempo lib;
    // Half and double of 100 BPM, 50 and 200, are both out of range, and silence gives no onset
    // candidate. The list would stay empty, which is what makes the analysis add the library's
    // tempo itself.
    lib.bpm = 100.0f;
    lib.confidence = 0.05f;
    const auto result = analyze(silence, 8000, engine_range, FakeLibrary(lib));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->candidates.size(), 1u);
    EXPECT_EQ(result->candidates[0].source, "aubio");
    EXPECT_EQ(result->candidates[0].kind, "selected");
    EXPECT_TRUE(result->candidates[0].selected);
    EXPECT_FLOAT_EQ(result->candidates[0].confidence, 0.05f);
    EXPECT_EQ(result->grid.kind, "fallback_uniform_grid");
    EXPECT_EQ(result->grid.adjustment, "fallback");
    EXPECT_EQ(result->grid.beats.size(), 2u);  // 0 and 0.6 s of 1 s
}

TEST(TempoAnalyze, Failures) {
    // This library fails on any input, so the message for empty audio below shows that the check
    // for emptiness comes before the library's error can count.
    const FakeLibrary failing(std::unexpected(std::string("no beats")));
    const std::vector<float> empty;
    const auto none = analyze(empty, 8000, engine_range, failing);
    ASSERT_FALSE(none);
    EXPECT_EQ(message(none.error()), "cannot analyze tempo for empty audio");
    const std::vector<float> some(4000, 0.1f);
    const auto failed = analyze(some, 8000, engine_range, failing);
    ASSERT_FALSE(failed);
    // The library's own text is kept behind a prefix that says where it came from.
    EXPECT_EQ(message(failed.error()), "aubio tempo failed: no beats");
}

TEST(LibraryTranslation, CandidatesAndBeatsKeepTheLibraryOrder) {
    // The confidences lie outside 0 to 1 on both sides: 1.5 is limited to 1 and -0.2 to 0. The
    // selected entry stays second, so the order is not changed to put it first.
    const std::vector<LibraryCandidate> lib = {{120.0f, 1.5f, false}, {60.0f, -0.2f, true}};
    const std::vector<TempoCandidate> candidates = library_candidates(lib);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].kind, "candidate");
    EXPECT_FLOAT_EQ(candidates[0].confidence, 1.0f);
    EXPECT_EQ(candidates[1].kind, "selected");
    EXPECT_TRUE(candidates[1].selected);
    EXPECT_FLOAT_EQ(candidates[1].confidence, 0.0f);

    // Times out of order pass through untouched and are numbered as they come. Sorting here would
    // hide the disorder from the grid builder, which answers it with a uniform grid.
    const std::vector<float> times = {0.5f, 0.25f};
    const std::vector<BeatMark> beats = library_beats(times, 0.7f);
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(beats[1].index, 1u);
    EXPECT_FLOAT_EQ(beats[1].time, 0.25f);
    EXPECT_FLOAT_EQ(beats[1].confidence, 0.7f);
}

TEST(SelectedCorrection, OnlyTheCorrectionStaysSelected) {
    // The entry selected beforehand has a source of its own, so the flag must be cleared by
    // position in the list and not by a known source name.
    std::vector<TempoCandidate> candidates = {{"a", "selected", 70.0f, 0.5f, true}, onset(141.0f)};
    mark_selected_correction(candidates, 141.0f, 1.4f);
    // The correction is appended as a new entry; the onset candidate with the same 141 BPM stays
    // in the list.
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_FALSE(candidates[0].selected);
    EXPECT_TRUE(candidates[2].selected);
    EXPECT_FLOAT_EQ(candidates[2].confidence, 1.4f);  // not clamped
}

}  // namespace
}  // namespace velmora::tempo
