// The score's note preparation against the plain all-pairs rule, the click and the level steps.
#include "velmora/engine/sound_notes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace velmora::sound {
namespace {

// The rule as written: every note against every other.
std::vector<SynthNote> naive(std::span<const TimedNote> notes, std::span<const ChordSpan> spans, std::uint64_t end) {
    std::vector<SynthNote> out;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const TimedNote& a = notes[i];
        // The group includes the note itself, so it starts at 1.
        std::uint64_t group = 1, lower = 0;
        bool higher = false;
        std::uint64_t next_same = std::numeric_limits<std::uint64_t>::max();
        bool has_next = false;
        for (std::size_t j = 0; j < notes.size(); ++j) {
            if (j == i) continue;
            const TimedNote& b = notes[j];
            // The times are unsigned, so the smaller is taken from the larger; the other way round
            // the gap would wrap to a huge number.
            const std::uint64_t d = a.start > b.start ? a.start - b.start : b.start - a.start;
            if (d <= 529) {
                ++group;
                lower += b.key < a.key;
                higher |= b.key > a.key;
            }
            // This looks across the whole score, not just the group. The strict comparison leaves
            // out equal notes that start together, which would otherwise cut each other off.
            if (b.key == a.key && b.start > a.start) {
                next_same = std::min(next_same, b.start);
                has_next = true;
            }
        }
        // The roll runs from the lowest key upwards, 110 frames for each lower note in the group.
        // Four lower notes give 440; five would give 550 and are capped at 441.
        const std::uint64_t onset = group < 3 ? a.start : a.start + std::min<std::uint64_t>(110 * lower, 441);
        // The order of the cases matters. Being the top of the group counts from key 60 up, so key
        // 40 on its own falls through to 0.84.
        const double scale = a.key >= 60 && !higher ? 1.08 : a.key < 52 ? 0.84 : group <= 2 ? 0.94 : 0.88;
        // The tail is 1600 frames plus half the note's length; that half stops growing at 5015,
        // for notes of 10030 frames or more.
        std::uint64_t release = a.end + 1600 + std::min<std::uint64_t>((a.end - a.start) / 2, 5015);
        for (const ChordSpan& s : spans) {
            // The span is half-open, so a note on the boundary of two chords belongs to the later
            // one. The max below lets a span lengthen the release but not shorten it.
            if (s.start <= a.start && a.start < s.end) {
                release = std::max(release, std::min(a.end + 50715, s.end));
                break;
            }
        }
        // The tail is cut at the end of the piece, but a note written past that end keeps its full
        // length.
        std::uint64_t stop = std::min(release, std::max(a.end, end));
        if (has_next) stop = std::min(stop, next_same > 793 ? next_same - 793 : 0);
        // With the same key at 0 and 500, the stop falls to 0 and the first note still gets one
        // frame, where a plain subtraction could give zero or wrap.
        const std::uint64_t duration = std::max<std::uint64_t>(stop > onset ? stop - onset : 0, 1);
        // The variation depends on the note's place in the input. The remainder less 3 lies
        // between -3 and 3, which gives factors from 0.976 to 1.024.
        const double variation = 1.0 + 0.008 * (static_cast<double>((37 * i) % 7) - 3.0);
        const double v = std::clamp(variation * (a.velocity / 127.0) * scale, 0.14, 0.96);
        out.push_back({onset, duration, 0.0f, static_cast<float>(v), a.key});
    }
    return out;
}

TEST(SoundNotes, HumanisationEqualsTheAllPairsRule) {
    std::mt19937_64 rng(119);
    for (int p = 0; p < 1000; ++p) {
        const std::size_t count = 1 + rng() % 40;
        std::vector<TimedNote> notes;
        std::uint64_t t = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // Equal starts, ties at exactly 529 frames and wider gaps.
            const std::uint64_t gaps[] = {0, 529, 530, 100, 44100, 300};
            t += gaps[rng() % 6];
            const std::uint64_t start = t;
            // Keys 48 to 77 lie on both sides of the limits at 52 and 60, and the small range
            // makes repeated keys likely. Braces evaluate from left to right, so the random draws
            // keep a fixed order.
            notes.push_back({start, start + 1 + rng() % 60000, static_cast<std::uint8_t>(48 + rng() % 30),
                             static_cast<std::uint8_t>(1 + rng() % 127)});
        }
        // Notes may arrive unsorted, and the results must come back in input order.
        std::shuffle(notes.begin(), notes.end(), rng);
        std::vector<ChordSpan> spans;
        // Sorted spans that do not overlap, as a project's chords are.
        for (std::uint64_t s = rng() % 2000; s < t + 88200;) {
            // The length can be 0, which gives an empty span that holds no note.
            const std::uint64_t e = s + rng() % 80000;
            spans.push_back({s, e});
            s = e + rng() % 10000;
        }
        const std::uint64_t end = t + rng() % 100000;
        const auto fast = humanise(notes, spans, end, nullptr);
        ASSERT_TRUE(fast.has_value());
        // No tolerance is given, so the faster method must reach the same velocities as well as
        // the same frames.
        ASSERT_EQ(*fast, naive(notes, spans, end)) << "project " << p;
    }
}

TEST(SoundNotes, RollsRepeatsAndChordSpans) {
    // Three notes within 529 frames roll 0/110/220; two do not.
    const std::vector<TimedNote> three{{1000, 20000, 64, 90}, {1200, 20000, 60, 90}, {1529, 20000, 67, 90}};
    auto h = humanise(three, {}, 0, nullptr);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ((*h)[1].start_frame, 1200u);
    EXPECT_EQ((*h)[0].start_frame, 1000u + 110u);
    EXPECT_EQ((*h)[2].start_frame, 1529u + 220u);
    const std::vector<TimedNote> two{{1000, 20000, 64, 90}, {1200, 20000, 60, 90}};
    h = humanise(two, {}, 0, nullptr);
    EXPECT_EQ((*h)[0].start_frame, 1000u);
    EXPECT_EQ((*h)[1].start_frame, 1200u);

    // A key repeated one second later stops 793 frames before the repeat.
    const std::vector<TimedNote> repeat{{0, 40000, 60, 100}, {44100, 60000, 60, 100}};
    h = humanise(repeat, {}, 200000, nullptr);
    // Without the repeat the first note would ring until 40000 + 1600 + 5015 = 46615.
    EXPECT_EQ((*h)[0].start_frame + (*h)[0].duration_frames, 44100u - 793u);

    // A 0.1 s note inside a 2 s chord span rings 50715 frames past its end.
    const std::vector<TimedNote> held{{0, 4410, 60, 100}};
    // Without the span the note would stop at 4410 + 1600 + 2205 = 8215. The span ends at 88200,
    // later than 55125, so the limit of 50715 frames decides.
    const std::vector<ChordSpan> span{{0, 88200}};
    h = humanise(held, span, 88200, nullptr);
    EXPECT_EQ((*h)[0].duration_frames, 4410u + 50715u);
}

TEST(SoundNotes, VelocityScaleAndVariation) {
    struct Case {
        std::vector<TimedNote> notes;
        std::size_t index;
        double scale;
    };
    // Velocity 127 leaves just variation times scale. Index 0 has the variation 0.976, so the
    // first row comes to 1.054 and is clamped to 0.96, while the second stays at about 0.82.
    const Case cases[] = {
        {{{0, 10, 72, 127}}, 0, 1.08},                                  // top of its group
        {{{0, 10, 40, 127}}, 0, 0.84},                                  // bass
        {{{0, 10, 55, 127}, {0, 10, 57, 127}}, 0, 0.94},                // inner, group of two
        {{{0, 10, 55, 127}, {0, 10, 57, 127}, {0, 10, 59, 127}}, 1, 0.88},
        {{{0, 10, 60, 127}, {0, 10, 64, 127}}, 0, 0.94},                // 60 with one higher
    };
    for (const Case& c : cases) {
        const auto h = humanise(c.notes, {}, 0, nullptr);
        const double variation = 1.0 + 0.008 * (static_cast<double>((37 * c.index) % 7) - 3.0);
        EXPECT_FLOAT_EQ((*h)[c.index].velocity, static_cast<float>(std::clamp(variation * c.scale, 0.14, 0.96)));
    }
    // The variation rows for indexes 0..6: 0, 2, 4, 6, 1, 3, 5 after the modulo.
    std::vector<TimedNote> spread;
    // The wide gaps put each note in a group of its own, and key 55 lies between the two key
    // limits, so the scale stays at 0.94 and the variation alone differs.
    for (std::uint64_t i = 0; i < 7; ++i) spread.push_back({i * 100000, i * 100000 + 10, 55, 64});
    const auto h = humanise(spread, {}, 0, nullptr);
    const int rows[] = {0, 2, 4, 6, 1, 3, 5};
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ((*h)[i].velocity, static_cast<float>((1.0 + 0.008 * (rows[i] - 3)) * (64 / 127.0) * 0.94));
}

TEST(SoundNotes, CancelStopsTheHumanisation) {
    const auto flag = CancelFlag::create();
    (void)flag->cancel();
    const std::vector<TimedNote> one{{0, 10, 60, 100}};
    const auto h = humanise(one, {}, 0, flag.get());
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().detail, "Operation cancelled.");
}

TEST(SoundNotes, FramesAndPlainNotes) {
    // Negative and not-a-number times become frame 0, half a frame rounds up, and a time too large
    // for the type gives the largest frame.
    EXPECT_EQ(frame_of(-1.0), 0u);
    EXPECT_EQ(frame_of(std::nan("")), 0u);
    EXPECT_EQ(frame_of(0.5 / 44100.0), 1u);
    EXPECT_EQ(frame_of(1e30), std::numeric_limits<std::uint64_t>::max());
    const std::vector<TimedNote> notes{{10, 11, 21, 1}, {0, 500, 60, 127}};
    const auto plain = plain_notes(notes);
    // Plain notes skip the humanised range: velocity 1 stays at 1/127, below the floor of 0.14,
    // and 127 reaches 1.0, above the cap of 0.96.
    EXPECT_EQ(plain[0], (SynthNote{10, 1, 0.0f, static_cast<float>(1 / 127.0), 21}));
    EXPECT_EQ(plain[1].velocity, 1.0f);
}

TEST(SoundNotes, LevelSteps) {
    EXPECT_EQ(normalisation_gain(std::vector<float>(100, 0.0f)), 1.0);
    // Samples this small count as silence and keep a gain of 1, where the RMS rule would ask for
    // the largest gain.
    EXPECT_EQ(normalisation_gain(std::vector<float>{0.00005f, -0.00009f}), 1.0);
    // The gain aims at an RMS of 0.2 but stays between 0.75 and 3.2. A level of 0.01 would need
    // 20, and 0.9 would need about 0.22.
    EXPECT_EQ(normalisation_gain(std::vector<float>(10, 0.01f)), 3.2);
    EXPECT_EQ(normalisation_gain(std::vector<float>(10, 0.9f)), 0.75);
    // The zero sample is left out of the RMS. Counting it would give about 0.082 and a gain near
    // 2.45.
    EXPECT_NEAR(normalisation_gain(std::vector<float>{0.1f, -0.1f, 0.0f}), 2.0, 1e-6);
    for (float x = -4.0f; x <= 4.0f; x += 0.001f) {
        EXPECT_LE(std::fabs(soft_limit(x)), 0.95f);
        if (std::fabs(x) <= 0.82f) {
            EXPECT_EQ(soft_limit(x), x);
        }
    }
    EXPECT_TRUE(std::isnan(soft_limit(std::nanf(""))));
    EXPECT_EQ(audition_gain(project::Patch::Acoustic), 1.55f);
    EXPECT_EQ(audition_gain(project::Patch::Electric), 1.35f);
    EXPECT_EQ(audition_gain(project::Patch::Synth), 1.25f);
}

// The strongest frequency of a click by a direct DFT in 10 Hz steps.
double peak_hz(std::span<const float> x) {
    // For silence no sum is greater than 0, so the result is 0 Hz and matches neither click.
    double best = 0.0, at = 0.0;
    for (double f = 200.0; f < 4000.0; f += 10.0) {
        std::complex<double> s;
        for (std::size_t n = 0; n < x.size(); ++n) s += static_cast<double>(x[n]) * std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(n) / 44100.0);
        if (std::abs(s) > best) best = std::abs(s), at = f;
    }
    return at;
}

TEST(SoundNotes, ClickOnEveryBeat) {
    project::Project p = project::Project::create("Click");
    p.end_tick = static_cast<std::uint64_t>(p.clock.ppq()) * 4;  // one 4/4 measure at 120 BPM
    const auto click = click_track(p, nullptr);
    ASSERT_TRUE(click.has_value());
    // Two seconds of beats and 0.1 s after them, 92610 frames.
    EXPECT_EQ(click->size(), frame_of(2.1));
    for (const std::uint64_t at : {0u, 22050u, 44100u, 66150u}) {
        // Beats are 22050 frames apart. Each click starts from zero, so it joins the silence
        // without a jump, and is clearly there five frames later. The first beat of the measure
        // has the higher pitch.
        EXPECT_EQ((*click)[at], 0.0f);
        EXPECT_GT(std::fabs((*click)[at + 5]), 0.01f) << at;
        EXPECT_EQ(peak_hz(std::span(*click).subspan(at, 918)), at == 0 ? 1580.0 : 980.0) << at;
    }
    // The first click has died away before the second begins.
    EXPECT_EQ((*click)[22050 - 1], 0.0f);
    const auto flag = CancelFlag::create();
    (void)flag->cancel();
    EXPECT_EQ(click_track(p, flag.get()).error().detail, "Operation cancelled.");
}

}  // namespace
}  // namespace velmora::sound
