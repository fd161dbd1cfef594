/*
 * Checks the stereo chorus: cleaning of settings, tempo sync, voice fades, delay crossfades,
 * idling, and output that is bit-identical on each kernel tier. Tests process single frames and
 * look into the glides, where current moves towards target. Before the first frame the rate jumps
 * to its target, afterwards it glides, so the order of set_tempo and process matters. The tier
 * tests force a tier for the code that follows and give the choice back at the end with
 * reset_kernel_tier.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/base/testing/forced_kernel_tier.hpp"
#include "velmora/dsp/kernel_tier.hpp"
#include "velmora/fx/modulation/stereo_chorus.hpp"

namespace velmora::fx {
namespace {

StereoChorus make(const StereoChorusSettings& s = {}) { return StereoChorus::create(StereoChorusLayout::at(48000.0), s); }

TEST(StereoChorusSettings, SanitizeAndValues) {
    StereoChorusSettings s;
    s.rate_hz = NAN, s.base_delay_ms = 100.0, s.excursion_ms = -3.0, s.wet_gain_db = INFINITY, s.voices = 0;
    // sanitize returns a cleaned copy and leaves s as it was. Values that aren't finite go to
    // their defaults (rate 0.65, gain 0), finite ones to the nearest limit (100 ms to 48, −3 to
    // 0), and voices to 1..4.
    const StereoChorusSettings c = s.sanitize();
    EXPECT_EQ(c.rate_hz, 0.65);
    EXPECT_EQ(c.base_delay_ms, 48.0);
    EXPECT_EQ(c.excursion_ms, 0.0);
    EXPECT_EQ(c.wet_gain_db, 0.0);
    EXPECT_EQ(c.voices, 1);
    s.voices = 9;
    EXPECT_EQ(s.sanitize().voices, 4);
    // The numbers differ from each other, so a field read from the wrong position shows. The voice
    // count drops its fraction: 2.7 gives 2.
    const std::array<double, 15> v{2.7, 1, 2, 3, 4, 0.5, 6, 0.7, 0.8, 9, 10, 1.1, 12, 0.13, 14};
    const StereoChorusSettings f = StereoChorusSettings::from_values(v);
    EXPECT_EQ(f.voices, 2);
    EXPECT_EQ(f.rate_hz, 1);
    EXPECT_EQ(f.excursion_ms, 2);
    EXPECT_EQ(f.base_delay_ms, 3);
    EXPECT_EQ(f.cycle_beats, 14);
    EXPECT_EQ(f.dry_wet, 0.13);
    std::array<double, 15> nan_voices = v;
    nan_voices[0] = NAN;
    // Converting NaN to an integer is undefined in C++, so from_values has to catch it first. It
    // gives 0, which sanitize then raises to 1.
    EXPECT_EQ(StereoChorusSettings::from_values(nan_voices).voices, 0);
    EXPECT_EQ(StereoChorusSettings::from_values(nan_voices).sanitize().voices, 1);
}

TEST(StereoChorusDeathTest, DescriptorShape) {
    const std::array<double, 14> fourteen{};
    // One value short: a wrong count must end the process with this message instead of reading
    // past the span.
    EXPECT_DEATH(StereoChorusSettings::from_values(fourteen), "stereo chorus descriptor shape");
}

TEST(StereoChorus, TempoRatesAndIgnoredTempos) {
    struct Case {
        double beats, tempo, hz;
    };
    // The rate is tempo / 60 / beats: 4 beats at 120 take 2 s, so 0.5 Hz. 16 beats at 10 would be
    // about 0.0104 Hz and is raised to 0.02; 1 beat at 960 would be 16 Hz and is held at 12. With
    // 0 beats the tempo doesn't count and the rate setting of 0.65 applies.
    const Case cases[] = {{4, 120, 0.5}, {16, 10, 0.02}, {1, 960, 12.0}, {0, 960, 0.65}};
    for (const Case& c : cases) {
        StereoChorusSettings s;
        s.cycle_beats = c.beats;
        StereoChorus chorus = make(s);
        chorus.set_tempo(c.tempo);
        // The rate is kept in cycles per frame, so the sample rate turns it back into Hz.
        EXPECT_NEAR(chorus.rate.target * 48000.0, c.hz, 1e-12) << c.beats << " beats at " << c.tempo;
        EXPECT_EQ(chorus.rate.current, chorus.rate.target) << "before the first frame the rate jumps";
    }
    StereoChorusSettings s;
    s.cycle_beats = 4;
    StereoChorus chorus = make(s);
    // A tempo that is zero, negative or not finite is ignored and the last good one stays, here
    // the initial 120: 4 beats give 0.5 Hz.
    for (const double bad : {0.0, -90.0, double(NAN), double(INFINITY)}) {
        chorus.set_tempo(bad);
        EXPECT_EQ(chorus.tempo, 120.0);
        EXPECT_NEAR(chorus.rate.target * 48000.0, 0.5, 1e-12);
    }
    // The first frame marks the chorus as started; from here a tempo change moves only the target
    // at once.
    chorus.process(0.0f, 0.0f);
    chorus.set_tempo(60.0);
    EXPECT_NEAR(chorus.rate.target * 48000.0, 0.25, 1e-12);
    EXPECT_NE(chorus.rate.current, chorus.rate.target) << "once started the rate glides";
}

TEST(StereoChorus, LoweredVoicesFadeToExactZero) {
    StereoChorusSettings s;
    s.voices = 4;
    StereoChorus chorus = make(s);
    const std::vector<double> x = probe::sine(330.0, 48000.0, 48000, 0.5);
    std::size_t i = 0;
    for (; i < 4800; ++i) chorus.process(static_cast<float>(x[i]), static_cast<float>(x[i]));
    s.voices = 2;
    chorus.update_parameters(s);
    // 18 ms is one time constant of the fade.
    for (int k = 0; k < 864; ++k, ++i) chorus.process(static_cast<float>(x[i]), static_cast<float>(x[i]));
    // 864 frames are 18 ms at 48 kHz, so the gain of a dropped voice should be e^−1, about 0.368.
    // Voices that stay must not move from exactly 1.
    EXPECT_NEAR(chorus.voice_gains[2].current, std::exp(-1.0), 2e-3);
    EXPECT_EQ(chorus.voice_gains[1].current, 1.0);
    int frames = 864;
    // Waits for an exact 0, which a plain exponential wouldn't reach in this time; the fade has to
    // snap once it is small enough.
    while (chorus.voice_gains[3].current != 0.0 && frames < 48000) {
        chorus.process(static_cast<float>(x[i % x.size()]), 0.0f);
        ++i, ++frames;
    }
    EXPECT_EQ(chorus.voice_gains[2].current, 0.0);
    EXPECT_EQ(chorus.voice_gains[3].current, 0.0);
    // 864 frames per time constant times ln(1e9) = 20.72 gives about 17905 frames, with 1 ms of
    // tolerance.
    EXPECT_NEAR(frames, 18.0 * 48.0 * std::log(1e9), 48.0) << "1e-9 is about 20.7 time constants down";
}

// Largest step between neighbouring output samples in [begin, end).
double largest_step(const std::vector<double>& y, std::size_t begin, std::size_t end) {
    double m = 0;
    for (std::size_t i = begin + 1; i < end; ++i) m = std::max(m, std::fabs(y[i] - y[i - 1]));
    return m;
}

TEST(StereoChorus, BaseDelayChangeCrossfadesWithoutAStep) {
    StereoChorusSettings s;
    // Wet only, with no swing and both wet filters off, the output is just the delayed sine, so a
    // step larger than the sine's own can come only from the delay change.
    s.dry_wet = 1.0, s.excursion_ms = 0.0, s.wet_low_cut_hz = 0.0, s.wet_high_cut_hz = 0.0;
    StereoChorus chorus = make(s);
    const std::vector<double> x = probe::sine(200.0, 48000.0, 24000, 0.5);
    std::vector<double> y;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i == 12000) {
            s.base_delay_ms = 20.0;
            chorus.update_parameters(s);
        }
        y.push_back(chorus.process(static_cast<float>(x[i]), static_cast<float>(x[i])).first);
        if (i == 12000) {
            // The fade begins in the very frame that follows the update, so one step is already
            // done.
            EXPECT_EQ(chorus.fade_position, 1u);
        }
    }
    const double steady = largest_step(y, 9000, 12000);
    // The fade lasts 1152 frames, 24 ms at 48 kHz; 10 more cover its end. The moving weights add a
    // little slope of their own, hence the 10 % margin.
    EXPECT_LE(largest_step(y, 12000, 12000 + 1152 + 10), 1.1 * steady);
    // Guards the reference: if the steady part already had steps, the check above would prove
    // nothing.
    EXPECT_LE(steady, 1.05 * largest_step(x, 0, x.size()));
    EXPECT_EQ(chorus.pair_to[0], 20.0 * 48.0);
}

TEST(StereoChorus, MonoAtRightPhaseZeroDryWetZeroAndOneVoice) {
    const std::vector<double> mono = probe::noise(9600, 3, 0.5);
    StereoChorusSettings s;
    // With no phase offset both sides read with the same swing, so equal inputs must give equal
    // outputs to the bit.
    s.right_phase_degrees = 0.0;
    StereoChorus same = make(s);
    for (const double x : mono) {
        const auto [l, r] = same.process(static_cast<float>(x), static_cast<float>(x));
        ASSERT_EQ(l, r);
    }
    s = {};
    s.dry_wet = 0.0;
    StereoChorus dry = make(s);
    for (const double x : mono) {
        const auto [l, r] = dry.process(static_cast<float>(x), static_cast<float>(-x));
        ASSERT_EQ(l, static_cast<float>(x));
        ASSERT_EQ(r, static_cast<float>(-x));
    }
    EXPECT_GT(dry.lines[0].history.nonzero, 0u) << "the histories keep running";
    // One voice: tap factor 0, phase offset 0, weight 1. At excursion 0 and no drift it is a
    // plain delay of the base.
    s = {};
    s.voices = 1, s.dry_wet = 1.0, s.excursion_ms = 0.0, s.wet_low_cut_hz = 0.0, s.wet_high_cut_hz = 0.0;
    StereoChorus one = make(s);
    std::vector<double> y;
    for (const double x : mono) y.push_back(one.process(static_cast<float>(x), 0.0f).first);
    // The default base delay of 9 ms is 432 frames, so the first input sample appears at y[432].
    for (std::size_t i = 432; i < mono.size(); ++i) ASSERT_NEAR(y[i], mono[i - 432], 1e-6) << i;
}

TEST(StereoChorus, IdleResetAndNoAllocation) {
    StereoChorus chorus = make();
    EXPECT_TRUE(chorus.is_idle());
    const std::vector<double> x = probe::noise(4800, 8, 0.5);
    StereoChorusSettings changed;
    changed.voices = 4, changed.base_delay_ms = 20.0, changed.wet_high_cut_hz = 4000.0;
    const auto count = probe::allocations_during([&] {
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (i == 100) chorus.update_parameters(changed);
            // A new tempo before each frame, along with one settings change that raises the voices
            // and starts a crossfade, keeps the glides busy inside the counted stretch.
            chorus.set_tempo(100.0 + static_cast<double>(i % 3));
            chorus.process(static_cast<float>(x[i]), static_cast<float>(-x[i]));
        }
        chorus.reset();
    });
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(chorus.is_idle());
    // Reset also takes back the started mark, so the next tempo change jumps again rather than
    // gliding.
    EXPECT_FALSE(chorus.started);
    for (const double v : x) chorus.process(static_cast<float>(v), 0.0f);
    // After noise the silence has to run the chorus down to idle within 5 s, without a reset.
    const auto frames = probe::runs_until_idle([&] { chorus.process(0.0f, 0.0f); }, [&] { return chorus.is_idle(); },
                                               48000 * 5);
    EXPECT_TRUE(frames.has_value());
}

// Once every glide has come to rest the frames skip the steps and read their mixes ahead. A
// chorus kept stepping (a tempo change before every frame clears the rest, and at cycle 0 the
// tempo changes nothing else) gives the same bits on every tier.
TEST(StereoChorus, QuietFramesMatchSteppedFrames) {
    StereoChorusSettings first;
    first.voices = 2, first.triangle_blend = 0.4;
    StereoChorusSettings later = first;
    later.voices = 4, later.excursion_ms = 9.0, later.base_delay_ms = 14.0, later.drift = 0.6;
    const std::size_t n = 12000;
    const auto noise = probe::noise(n, 41, 0.9);
    for (const dsp::KernelTier tier : {dsp::KernelTier::Portable, dsp::KernelTier::Avx2, dsp::KernelTier::Avx512f}) {
        // A tier the processor lacks can't be forced and is skipped.
        if (!base::force_kernel_tier(tier)) continue;
        StereoChorus quiet = StereoChorus::create(StereoChorusLayout::at(8000.0), first);
        StereoChorus stepped = StereoChorus::create(StereoChorusLayout::at(8000.0), first);
        std::size_t quiet_frames = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i == 200) {
                quiet.update_parameters(later);
                stepped.update_parameters(later);
            }
            // Alternates between 100 and 101, so each call is a real change and the stepped chorus
            // never gets to rest.
            stepped.set_tempo(100.0 + static_cast<double>(i % 2));
            const auto x = static_cast<float>(noise[i]), y = static_cast<float>(noise[n - 1 - i]);
            // Read before the frame, as this is the state that decides how the frame is run.
            quiet_frames += quiet.quiet ? 1 : 0;
            const auto [ql, qr] = quiet.process(x, y);
            const auto [sl, sr] = stepped.process(x, y);
            // Compares bit patterns, which tells −0 from +0 where == would not.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(ql), std::bit_cast<std::uint32_t>(sl))
                << "frame " << i << " on " << dsp::kernel_tier_name(tier);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(qr), std::bit_cast<std::uint32_t>(sr))
                << "frame " << i << " on " << dsp::kernel_tier_name(tier);
        }
        // At 8 kHz the glides come to rest within about 4400 frames (a few stop short of their
        // targets, where a step no longer moves them).
        EXPECT_GT(quiet_frames, n / 2);
    }
    base::reset_kernel_tier();
}

// One recorded run: left and right are the digests of the two output channels over all its frames,
// shared by all tiers.
struct BitsCase {
    const char* name;
    double sample_rate;
    StereoChorusSettings settings;
    StereoChorusSettings later;  // taken half-way through
    double tempo_from, tempo_to;  // a ramp over the run, set before every frame
    bool reset_late;              // a reset at three quarters
    std::uint64_t left, right;
};

// Sets the named fields on top of the defaults. The list takes pointers to double members only, so
// the integer voice count comes separately.
StereoChorusSettings settings_of(std::uint8_t voices,
                                 std::initializer_list<std::pair<double StereoChorusSettings::*, double>> values) {
    StereoChorusSettings s;
    s.voices = voices;
    for (const auto& [field, v] : values) s.*field = v;
    return s;
}

// Frames as the graph runs them: the tempo before every frame, a settings change half-way
// (glides, a base and spread crossfade, voices fading in or out), in some runs a late reset.
std::pair<std::uint64_t, std::uint64_t> chorus_digests(const BitsCase& c) {
    StereoChorus chorus = StereoChorus::create(StereoChorusLayout::at(c.sample_rate), c.settings);
    const std::size_t n = 40000;
    const auto noise = probe::noise(n, 23, 0.9);
    probe::BitDigest l, r;
    for (std::size_t i = 0; i < n; ++i) {
        // Of the 40000 frames, the first 20000 run on the first settings; a late reset falls at
        // frame 30000, well after the change.
        if (i == n / 2) chorus.update_parameters(c.later);
        if (i == 3 * n / 4 && c.reset_late) chorus.reset();
        // A linear ramp set before each frame: from 90 to 150 it passes 120 half-way. With equal
        // ends the tempo is constant.
        chorus.set_tempo(c.tempo_from + (c.tempo_to - c.tempo_from) * static_cast<double>(i) / n);
        // The right input is the same noise read backwards, so the sides get different signals and
        // a swap of channels would change both digests.
        const auto [a, b] = chorus.process(static_cast<float>(noise[i]), static_cast<float>(noise[n - 1 - i]));
        l.add(a);
        r.add(b);
    }
    return {l.value, r.value};
}

// The digests are compared exactly, so even a change of rounding or of the order of operations in
// the chorus can fail here on each tier. Record new values only when the output is meant to
// change.
TEST(StereoChorusBits, OutputBitsStayAsRecorded) {
    using S = StereoChorusSettings;
    const BitsCase cases[] = {
        {"defaults, then four voices at 20 ms", 48000.0, {}, settings_of(4, {{&S::base_delay_ms, 20.0}}), 120, 120, false,
         0xe63465ea63c478ebu, 0x88915323d3153651u},
        {"four voices, triangle, full drift, then one", 44100.0,
         settings_of(4, {{&S::triangle_blend, 0.6}, {&S::drift, 1.0}, {&S::right_phase_degrees, 180.0}, {&S::rate_hz, 3.0}}),
         settings_of(1, {{&S::tap_spread_ms, 18.0}, {&S::excursion_ms, 12.0}, {&S::drift, 1.0}}), 120, 120, false,
         0xc36864a347751265u, 0x394e2c541dcc2700u},
        {"tempo-synced at 96 kHz, wide and wet", 96000.0,
         settings_of(3, {{&S::cycle_beats, 2.0}, {&S::wet_width, 1.7}, {&S::wet_gain_db, 6.0}, {&S::dry_wet, 1.0}}),
         settings_of(3, {{&S::cycle_beats, 0.5}, {&S::triangle_blend, 1.0}, {&S::dry_wet, 1.0}, {&S::wet_width, 1.7}}), 90,
         150, false, 0x3e789017628320ceu, 0x6cfe31e992e296b5u},
        {"fastest, shortest at 8 kHz, then dry", 8000.0,
         settings_of(2, {{&S::rate_hz, 12.0}, {&S::excursion_ms, 12.0}, {&S::base_delay_ms, 2.0}, {&S::wet_low_cut_hz, 2400.0},
                         {&S::wet_high_cut_hz, 0.0}, {&S::wet_width, 0.0}}),
         settings_of(2, {{&S::dry_wet, 0.0}}), 120, 120, false, 0x23ab305487859166u, 0xcd945718fc1f5324u},
        {"longest at 192 kHz, reset late", 192000.0,
         settings_of(4, {{&S::base_delay_ms, 48.0}, {&S::tap_spread_ms, 18.0}, {&S::excursion_ms, 12.0},
                         {&S::voice_phase_spread, 0.0}, {&S::drift, 0.0}, {&S::rate_hz, 0.02}}),
         settings_of(2, {{&S::base_delay_ms, 30.0}, {&S::dry_wet, 0.5}, {&S::voice_phase_spread, 1.0}}), 120, 120, true,
         0xa0196253406315a4u, 0xcb6f649d267fd612u},
    };
    // The swings made ahead run on the vector tier: every tier this processor has gives the bits.
    for (const dsp::KernelTier tier : {dsp::KernelTier::Portable, dsp::KernelTier::Avx2, dsp::KernelTier::Avx512f}) {
        if (!base::force_kernel_tier(tier)) {
            GTEST_LOG_(INFO) << "tier not supported here: " << dsp::kernel_tier_name(tier);
            continue;
        }
        GTEST_LOG_(INFO) << "tier run: " << dsp::kernel_tier_name(tier);
        for (const BitsCase& c : cases) {
            const auto [l, r] = chorus_digests(c);
            // Prints the digest obtained in hex, in the form the table uses.
            EXPECT_EQ(l, c.left) << c.name << " on " << dsp::kernel_tier_name(tier) << std::hex << " left 0x" << l;
            EXPECT_EQ(r, c.right) << c.name << " on " << dsp::kernel_tier_name(tier) << std::hex << " right 0x" << r;
        }
    }
    // Returns the tier choice to normal, so that later tests don't run on the last forced tier.
    base::reset_kernel_tier();
}

}  // namespace
}  // namespace velmora::fx
