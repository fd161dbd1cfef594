/*
 * Checks how fit_clock replaces a project's estimated tempo with one fitted to note onsets, and
 * when it leaves the project alone. Synthetic onsets in seconds are turned into transcribed notes,
 * and a project with a known clock is passed in together with a generated mix. The tests then read
 * the clock, the end tick and the score origin back from that project. The mix matters for the
 * score origin, so tests about tempo alone use a silent one. The last two tests call the period
 * search below fit_clock directly.
 */
#include "velmora/engine/rhythm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "src/service/rhythm/period_search.hpp"

namespace {

using velmora::pcm::AudioBuffer;
using velmora::pitch::TranscribedNote;
using velmora::project::ClockData;
using velmora::project::Project;

constexpr std::uint32_t rate = 22050;
// A non-zero origin, so that a reset to 0 would be noticed as well as a newly placed origin.
constexpr std::uint64_t untouched_origin = 7;

std::vector<TranscribedNote> notes_at(const std::vector<double>& seconds) {
    std::vector<TranscribedNote> notes;
    for (const double s : seconds) {
        // Onsets are rounded to whole milliseconds. A step of 0.2401 s therefore gives notes at 0,
        // 240, 480, 720 and 960 ms, and the fit sees a grid with slight jitter.
        const auto start = static_cast<std::uint64_t>(std::llround(s * 1000.0));
        notes.push_back({"basic-pitch", start, start + 100, 0.9f, 60, 80});
    }
    return notes;
}

// count onsets first, first + step, ...
std::vector<double> grid(double first, double step, int count) {
    std::vector<double> out;
    // Multiplying by k keeps the rounding error from building up, as it would by adding the step
    // again and again.
    for (int k = 0; k < count; ++k) out.push_back(first + step * k);
    return out;
}

// A take estimated at `bpm` in 3/4, 12 s long, with a score origin of its own.
Project take(float bpm) {
    Project p = Project::create("Take");
    // The 3/4 metre differs from the 4/4 that a fit stores, so the metre alone tells whether a fit
    // took place.
    p.clock = ClockData::with_tempo(bpm, 3, 4);
    // Needs the clock set just before, because the same 12 s are a different number of ticks at
    // another tempo.
    p.end_tick = p.clock.tick_at_seconds(12.0);
    p.score_origin = untouched_origin;
    return p;
}

// Silence, then a 440 Hz tone from 10 ms window `first_window` on, 2 s in all.
AudioBuffer mix_sounding_from(std::size_t first_window) {
    AudioBuffer b;
    b.sample_rate = rate;
    b.samples.assign(2 * rate, 0.0f);
    // 220 samples are just under 10 ms at this rate: window 46 starts at sample 10120, or about
    // 0.459 s. A window past the end of the buffer leaves the mix silent.
    for (std::size_t i = first_window * 220; i < b.samples.size(); ++i) {
        b.samples[i] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate));
    }
    return b;
}

// Window 1000 would start at sample 220000, far beyond the 44100 samples of the buffer, so no tone
// is written.
const AudioBuffer silence = mix_sounding_from(1000);

// Compares the three values that the tests here expect a fit to be able to change.
bool unchanged(const Project& after, const Project& before) {
    return after.clock == before.clock && after.end_tick == before.end_tick && after.score_origin == before.score_origin;
}

// Each list fails one condition. With the tests below it fixes the limits: 15 onsets are too few
// and 16 enough, 7.9 s is too short and 8 s enough.
TEST(FitClock, TooFewOrTooShortOrIncoherentOnsetsChangeNothing) {
    std::vector<double> merged_repeat = grid(0.0, 0.75, 15);
    merged_repeat.push_back(2.25 + 0.030);  // 30 ms after an onset: the same onset
    std::sort(merged_repeat.begin(), merged_repeat.end());
    std::vector<double> off_beats;
    // The onsets run 0, 0.375, 0.5, 0.875, 1.0 and so on up to 8 s. Their number and span are the
    // same as in the steady case below, so what stops the fit is that they do not line up.
    for (int k = 0; k < 33; ++k) off_beats.push_back(0.25 * k + (k % 2 == 0 ? 0.0 : 0.125));
    struct Case {
        const char* name;
        std::vector<double> onsets;
    };
    const std::vector<Case> cases{
        {"15 onsets over 10.5 s", grid(0.0, 0.75, 15)},
        {"20 onsets over 7.9 s", grid(0.0, 7.9 / 19.0, 20)},
        {"a repeat 30 ms later adds no onset", merged_repeat},
        {"onsets alternating on and off the eighths", off_beats},
        {"no notes", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project before = take(121.0f);
        Project p = before;
        // The mix sounds from its start, so a silent mix cannot be the reason for an unchanged
        // origin.
        velmora::rhythm::fit_clock(p, notes_at(c.onsets), mix_sounding_from(0));
        EXPECT_TRUE(unchanged(p, before));
    }
}

// The counterpart to the 30 ms repeat above: at 45 ms the extra note counts, which makes 16 onsets
// and lets the fit go ahead.
TEST(FitClock, ARepeat45MsLaterIsAnOnsetOfItsOwn) {
    std::vector<double> onsets = grid(0.0, 0.75, 15);
    onsets.push_back(2.25 + 0.045);
    std::sort(onsets.begin(), onsets.end());
    Project p = take(121.0f);
    velmora::rhythm::fit_clock(p, notes_at(onsets), silence);
    // Steps of 0.75 s are three eighths at 120 BPM. The extra onset lies 45 ms off that grid, so
    // the tempo is held to 0.2 BPM only.
    EXPECT_NEAR(p.clock.bpm_at(0), 120.0f, 0.2f);
    EXPECT_EQ(p.clock.meter_entries()[0].beats, 4);
}

TEST(FitClock, SteadyEighthsGiveTheirTempo) {
    struct Case {
        const char* name;
        float estimate;
        std::vector<double> onsets;
        float bpm;
        float tolerance;
    };
    // The tempo is 30 divided by the length of an eighth in seconds, so 0.25 s gives 120 BPM. In
    // the last case 1.26 s would give about 23.8 BPM, which is raised to 24. A tolerance of 0 asks
    // for the exact value.
    const std::vector<Case> cases{
        {"33 onsets 0.25 s apart at the right estimate", 120.0f, grid(0.0, 0.25, 33), 120.0f, 0.0f},
        {"the same onsets under an estimate 1 % fast", 121.0f, grid(0.0, 0.25, 33), 120.0f, 0.01f},
        {"a fit below 24 BPM is stored as 24 BPM", 24.0f, grid(0.0, 1.26, 17), 24.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project before = take(c.estimate);
        Project p = before;
        velmora::rhythm::fit_clock(p, notes_at(c.onsets), silence);
        EXPECT_NEAR(p.clock.bpm_at(0), c.bpm, c.tolerance);
        EXPECT_EQ(p.clock.ppq(), 960);
        ASSERT_EQ(p.clock.meter_entries().size(), 1u);
        EXPECT_EQ(p.clock.meter_entries()[0].beats, 4);
        EXPECT_EQ(p.clock.meter_entries()[0].unit, 4);
        // The recording keeps its length in seconds.
        EXPECT_EQ(p.end_tick, p.clock.tick_at_seconds(before.clock.seconds_at_tick(before.end_tick)));
        EXPECT_EQ(p.score_origin, untouched_origin);  // the mix never sounds
    }
}

TEST(FitClock, EndStaysWithinTheProjectTimeLimit) {
    // At 125 BPM the limit of 1800 s is a whole tick; the fitted clocks' ticks fall in between,
    // and the nearest of them can lie past the limit.
    for (const double period : {0.2401, 0.2403, 0.2405, 0.2407, 0.2409}) {
        SCOPED_TRACE(period);
        Project p = take(125.0f);
        p.end_tick = velmora::project::last_tick_within(p.clock, velmora::project::max_project_seconds);
        // Makes sure the project starts exactly at the limit: 1800 s at 125 BPM are 3750 quarters,
        // or 3,600,000 ticks of 960 to the quarter.
        ASSERT_EQ(p.end_seconds(), velmora::project::max_project_seconds);
        velmora::rhythm::fit_clock(p, notes_at(grid(0.0, period, 40)), silence);
        // For example, 30 / 0.2401 is about 124.95 BPM.
        EXPECT_NEAR(p.clock.bpm_at(0), 30.0 / period, 0.01);
        EXPECT_LE(p.end_seconds(), velmora::project::max_project_seconds);
        // A tick lasts about 0.5 ms at these tempos, so the end may give way by no more than about
        // two ticks.
        EXPECT_GE(p.end_seconds(), velmora::project::max_project_seconds - 0.001);
    }
}

// The origin moves only in the first case, where the sound starts 40 ms before an early onset that
// is on the grid. In the others the sound starts 100 ms ahead, the mix is silent, the first onset
// comes late, or it is off the grid.
TEST(FitClock, ScoreOriginOnAFirstOnsetThatStartsTheSound) {
    std::vector<double> late_first = grid(0.75, 0.25, 32);
    late_first.insert(late_first.begin(), 0.55);  // 50 ms off the grid of the rest
    struct Case {
        const char* name;
        std::vector<double> onsets;
        std::size_t sound_window;  // first sounding 10 ms window of the mix
        bool placed;
    };
    const std::vector<Case> cases{
        {"on the grid at 0.5 s, sound from 0.46 s", grid(0.5, 0.25, 33), 46, true},
        {"on the grid at 0.5 s, sound from 0.40 s", grid(0.5, 0.25, 33), 40, false},
        {"on the grid at 0.5 s, silent mix", grid(0.5, 0.25, 33), 1000, false},
        {"on the grid at 1.6 s, sound from 1.55 s", grid(1.6, 0.25, 33), 155, false},
        {"off the grid at 0.55 s, sound from 0.53 s", late_first, 53, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p = take(120.0f);
        velmora::rhythm::fit_clock(p, notes_at(c.onsets), mix_sounding_from(c.sound_window));
        EXPECT_NEAR(p.clock.bpm_at(0), 120.0f, 0.01f);  // the clock is fitted in every case
        // Read with the fitted clock, since the origin is expressed in its ticks: 0.5 s at 120 BPM
        // is tick 960.
        const std::uint64_t first_tick = p.clock.tick_at_seconds(c.onsets.front());
        EXPECT_EQ(p.score_origin, c.placed ? first_tick : untouched_origin);
    }
}

TEST(PeriodSearch, EqualScoresGoToTheLargerPeriod) {
    // A single onset at 0 lines up with every period.
    const std::vector<double> onsets{0.0};
    // The search runs three steps of 1 ms to either side of 0.25 s. All candidates score 1.0, so
    // the tie goes to the upper end, 0.253 s.
    const auto best = velmora::rhythm::search_period(onsets, 1, 0.25, 0.001, 3);
    EXPECT_DOUBLE_EQ(best.period, 0.253);
    EXPECT_DOUBLE_EQ(best.score, 1.0);
}

TEST(PeriodSearch, StrideSkipsOnsets) {
    // Every other onset is off the beat; with stride 2 only the on-beat ones are scored.
    std::vector<double> onsets;
    // Even onsets lie on multiples of 0.25 s and odd ones exactly half a period later, ten of
    // each. Scored together they work against each other, hence the limit of 0.1 at stride 1.
    for (int k = 0; k < 20; ++k) onsets.push_back(0.25 * k + (k % 2 == 0 ? 0.0 : 0.125));
    EXPECT_NEAR(velmora::rhythm::score_period(onsets, 2, 0.25).score, 1.0, 1e-12);
    EXPECT_LT(velmora::rhythm::score_period(onsets, 1, 0.25).score, 0.1);
}

}  // namespace
