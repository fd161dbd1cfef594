/*
 * Verifies the pitch tracker and the octave effect that follows its estimates. The tracker is
 * checked for its derived constants and for its sliding sums, which must agree with a direct
 * autocorrelation. The effect then runs on sines and decaying tones: its lock is compared with a
 * second tracker fed the same samples, and the pitch of each lower voice is read from zero
 * crossings. Further cases cover notes above the range, instant glide, exact dry passage, the
 * return to idle, allocations and a descriptor of the wrong length.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "fx_probe.hpp"
#include "zero_crossings.hpp"
#include "velmora/fx/octave/octave.hpp"

namespace velmora::fx {
namespace {

using Values = std::array<double, 15>;
// The effect takes exactly fifteen values. Tests copy this set and change entries through the
// named indices of the effect, so the order here must match them.
constexpr Values defaults{1, 0.55, 0.2, 0, 0.28, 0.38, 18, 2400, 27, 350, 0.88, -48, 8, 100, 14};

TEST(PitchTracker, ConstantsAtTheRates) {
    struct Case {
        float fs;
        std::uint32_t d;
        double fd, fa;
        std::uint32_t w, h, lmax;
    };
    // The decimated rate is the input rate over the factor, as 48000 / 16 = 3000. The window is
    // about 36 ms of decimated frames (0.036 × 3000 = 108), the hop about 3.5 ms and the longest
    // lag about 46 ms. The low-pass is 0.28 of the decimated rate in the first two rows, but only
    // 0.23 of it at 8000 Hz.
    const Case cases[] = {{48000, 16, 3000, 840, 108, 11, 138}, {44100, 14, 3150, 882, 113, 11, 145},
                          {8000, 2, 4000, 920, 144, 14, 183}};
    for (const Case& c : cases) {
        const PitchTracker t = PitchTracker::create(c.fs);
        EXPECT_EQ(t.decimation, c.d) << c.fs;
        EXPECT_DOUBLE_EQ(t.decimated_rate, c.fd) << c.fs;
        EXPECT_NEAR(t.lowpass_hz, c.fa, 1e-9) << c.fs;
        EXPECT_EQ(t.window, c.w) << c.fs;
        EXPECT_EQ(t.hop, c.h) << c.fs;
        EXPECT_EQ(t.max_lag, c.lmax) << c.fs;
    }
}

// The sliding sums against a direct sum over the window of the ring, on random input.
TEST(PitchTracker, SlidingSumsEqualTheDirectAutocorrelation) {
    PitchTracker t = PitchTracker::create(48000.0f);
    std::mt19937 gen(11);
    std::normal_distribution<double> n(0.0, 0.3);
    // One second of independent noise in each channel gives 3000 decimated frames, so the
    // incremental sums have been updated many times and rounding drift has had time to build up.
    for (int i = 0; i < 48000; ++i) t.push(n(gen), n(gen), 350.0);
    // Steps back from the write position, where k = 1 is the newest frame. Adding the ring size
    // before subtracting keeps the unsigned index from wrapping below zero, as long as k does not
    // exceed that size.
    auto back = [&](std::uint32_t k) { return t.ring[(t.write + PitchTracker::ring_frames - k) % PitchTracker::ring_frames]; };
    double worst = 0;
    for (std::uint32_t lag = 1; lag <= t.max_lag; ++lag) {
        double cross = 0, now = 0, lagged = 0;
        for (std::uint32_t k = 1; k <= t.window; ++k) {
            const auto x = back(k), p = back(k + lag);
            // Both channels add into one sum, so the correlation is of the stereo pair and
            // opposite phases cannot cancel as they would in a mono mix.
            cross += x[0] * p[0] + x[1] * p[1];
            now += x[0] * x[0] + x[1] * x[1];
            lagged += p[0] * p[0] + p[1] * p[1];
        }
        // Errors are divided by the window's energy, which makes the limit relative to the signal
        // level; noise keeps that energy above zero.
        worst = std::max({worst, std::fabs(t.cross[lag] - cross) / now, std::fabs(t.energy_now[lag] - now) / now,
                          std::fabs(t.energy_lagged[lag] - lagged) / lagged});
    }
    EXPECT_LT(worst, 1e-9);
}

// Always generated for 48 kHz. The piano variant decays with a time constant of 1.5 s, and its
// second and third harmonics fade faster than the fundamental, so the waveform changes while it is
// tracked.
std::vector<double> tone(double hz, bool piano, std::size_t frames) {
    std::vector<double> x(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double w = 2.0 * std::numbers::pi * hz * t;
        x[i] = piano ? 0.5 * std::exp(-t / 1.5) * (std::sin(w) + 0.45 * std::exp(-t) * std::sin(2 * w) +
                                                   0.25 * std::exp(-2 * t) * std::sin(3 * w))
                     : 0.5 * std::sin(w);
    }
    return x;
}

TEST(Octave, LocksOnSinesAndPianoTonesAfterTwoAnalyses) {
    for (const bool piano : {false, true}) {
        // 880 Hz lies above the highest tracking setting (440 Hz), and at fd = 3000 Hz its lag of
        // 3.4 samples is too coarse for the peak pick, which settles on the fifth subharmonic.
        for (const double hz : {55.0, 110.0, 220.0, 440.0}) {
            SCOPED_TRACE(::testing::Message() << (piano ? "piano " : "sine ") << hz);
            const std::vector<double> x = tone(hz, piano, 48000 * 2);
            // The tracker alone.
            PitchTracker t = PitchTracker::create(48000.0f);
            PitchTracker::Result last;
            for (std::size_t i = 0; i < 24000; ++i) {
                const auto r = t.push(x[i], x[i], 1000.0);
                // Most pushes fall between two analyses and report none, so only results of a real
                // analysis are kept.
                if (r.outcome != PitchTracker::Outcome::NoAnalysis) last = r;
            }
            ASSERT_EQ(last.outcome, PitchTracker::Outcome::Pitch);
            EXPECT_NEAR(last.frequency / hz, 1.0, 0.01);
            for (const std::size_t voice : {Octave::OctaveDown, Octave::TwoOctavesDown}) {
                Values v = defaults;
                // Silences the dry signal and both lower voices before the next line raises the
                // one under test; zero crossings can only measure a single tone.
                v[Octave::DryLevel] = 0, v[Octave::OctaveDown] = 0, v[Octave::TwoOctavesDown] = 0;
                v[voice] = 1.0, v[Octave::SubColor] = 0, v[Octave::SubsonicHz] = 0, v[Octave::VoiceCutoffHz] = 8000;
                // The default limit of 350 Hz would reject the 440 Hz tone.
                v[Octave::TrackingHighHz] = 440.0, v[Octave::NoteFloorDb] = -60.0;
                Octave o = Octave::create(48000.0f, v);
                // Gets the same samples and the same upper limit as the effect's own tracker, so
                // it shows at which analysis the effect locks.
                PitchTracker shadow = PitchTracker::create(48000.0f);
                int pitched_in_a_row = 0, at_lock = -1;
                std::vector<double> y;
                for (std::size_t i = 0; i < x.size(); ++i) {
                    const auto r = shadow.push(x[i], x[i], 440.0);
                    if (r.outcome == PitchTracker::Outcome::Pitch) ++pitched_in_a_row;
                    else if (r.outcome == PitchTracker::Outcome::NoPitch) pitched_in_a_row = 0;
                    // Read before processing, so that the sample on which the lock appears can be
                    // told from later ones. The shadow tracker has already taken this sample, and
                    // its count includes the analysis that caused the lock.
                    const bool locked_before = o.lock_frequency > 0.0f;
                    y.push_back(o.process(static_cast<float>(x[i]), static_cast<float>(x[i])).first);
                    if (!locked_before && o.lock_frequency > 0.0f && at_lock < 0) at_lock = pitched_in_a_row;
                }
                // The second consistent analysis locks; a piano tone's first estimate, taken while the
                // window fills, can miss the second by more than 4.5 %.
                if (piano)
                    EXPECT_TRUE(at_lock == 2 || at_lock == 3) << at_lock;
                else
                    EXPECT_EQ(at_lock, 2);
                EXPECT_NEAR(o.lock_frequency / hz, 1.0, 0.01);
                // One octave down halves the frequency and two octaves quarter it: a 110 Hz tone
                // must come out at 55 or 27.5 Hz, and the factor scales it back to the input.
                const double divisor = voice == Octave::OctaveDown ? 2.0 : 4.0;
                EXPECT_NEAR(probe::zero_crossing_hz(y, 48000, 48000.0) * divisor / hz, 1.0, 0.01) << "voice " << voice;
            }
        }
    }
}

TEST(Octave, NoteAboveTheTrackingRangeIsNotFollowed) {
    Octave o = Octave::create(48000.0f, defaults);  // tracking high 350 Hz
    const std::vector<double> x = tone(400.0, false, 48000);
    double out_energy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto [l, r] = o.process(static_cast<float>(x[i]), static_cast<float>(x[i]));
        // Checked on every sample, because a brief lock, even on a subharmonic such as 200 Hz,
        // would already sound a voice.
        ASSERT_EQ(o.lock_frequency, 0.0f) << i;
        // The dry level is 1, so what remains after subtracting the input is the sum of the
        // voices.
        out_energy += std::pow(l - x[i], 2);
    }
    EXPECT_LT(out_energy, 1e-9) << "no voice sounds";
}

TEST(Octave, GlideZeroJumpsDryPassesAndIdleAfterSilence) {
    Values v = defaults;
    v[Octave::GlideMs] = 0.0;
    Octave o = Octave::create(48000.0f, v);
    const std::vector<double> a = tone(110.0, false, 24000), b = tone(165.0, false, 24000);
    bool locked = false;
    // The second tone follows without a reset, so the lock has to move from 110 to 165 Hz.
    for (const auto* part : {&a, &b})
        for (const double s : *part) {
            o.process(static_cast<float>(s), static_cast<float>(s));
            if (o.lock_frequency > 0.0f) {
                locked = true;
                // With no glide the sounding pitch must equal the lock in the same sample, also
                // across the change of note.
                ASSERT_EQ(o.glided, static_cast<double>(o.lock_frequency));
            }
        }
    EXPECT_TRUE(locked);
    EXPECT_NEAR(o.lock_frequency, 165.0, 1.65);
    EXPECT_FALSE(o.is_idle());
    const auto frames = probe::runs_until_idle([&] { o.process(0.0f, 0.0f); }, [&] { return o.is_idle(); }, 48000 * 5);
    EXPECT_TRUE(frames.has_value());

    Values dry = defaults;
    dry[Octave::OctaveDown] = dry[Octave::TwoOctavesDown] = dry[Octave::OctaveUp] = 0.0;
    Octave pass = Octave::create(48000.0f, dry);
    for (const double s : tone(110.0, true, 24000)) {
        const auto [l, r] = pass.process(static_cast<float>(s), static_cast<float>(-s));
        // Exact equality shows that the dry path neither filters nor rescales, and the inverted
        // right channel shows that the two are not mixed.
        ASSERT_EQ(l, static_cast<float>(s));
        ASSERT_EQ(r, static_cast<float>(-s));
    }
    // Only the left sample is invalid; the right one of the same frame must still pass unchanged.
    const auto [nl, nr] = pass.process(NAN, 0.25f);
    EXPECT_EQ(nl, 0.0f) << "a non-finite input counts as silence";
    EXPECT_EQ(nr, 0.25f);
}

TEST(Octave, NoAllocationInProcessUpdateAndReset) {
    Octave o = Octave::create(48000.0f, defaults);
    const std::vector<double> x = tone(110.0, true, 24000);
    Values changed = defaults;
    changed[Octave::VoiceCutoffHz] = 900.0, changed[Octave::GlideMs] = 0.0;
    const auto count = probe::allocations_during([&] {
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Changes the cutoff and the glide in the middle of the stream, so the update is
            // counted along with the processing around it.
            if (i == 500) o.update_parameters(changed);
            o.process(static_cast<float>(x[i]), static_cast<float>(x[i]));
        }
        o.reset();
    });
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(o.is_idle());
    EXPECT_EQ(o.tracker.fill, 0u);
}

TEST(OctaveDeathTest, DescriptorShape) {
    const std::array<double, 14> fourteen{};
    // One value short of the required fifteen: creation must stop the process with this message.
    EXPECT_DEATH(Octave::create(48000.0f, fourteen), "octave descriptor shape");
}

}  // namespace
}  // namespace velmora::fx
