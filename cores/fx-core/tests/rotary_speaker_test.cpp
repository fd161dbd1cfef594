/*
 * Drives a rotating-speaker effect and checks its delays, rotor speeds, pitch swing, band balance
 * and tail against physical or hand-computed values. A layout gives the delay-line lengths for a
 * sample rate, a speaker is created from it with 18 settings, and later changes to those settings
 * go through the parameter update. Resetting puts the rotors straight at the speed of the current
 * mode, whereas an update lets them run up or down to it. Several tests therefore depend on
 * whether the reset comes before or after the update.
 */
#include "velmora/fx/modulation/rotary_speaker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr float fs = 48000.0f;

// The tests address the settings by number: 0 is the mode (0 slow, 1 fast, 2 stopped), 1 the band
// balance, 2 the Doppler amount, 3 dry/wet, 13 the distance in metres, 14 the microphone angle and
// 17 the trim in dB.
RotarySpeaker::Values defaults() {
    return {0, 0, 1, 1, 0.88, 6.65, 270, 480, 0.68, 5.95, 1250, 1900, 800, 0.62, 100, 0.82, 14000, 0};
}

// The plan is dereferenced unchecked, so a test that expects a refused rate asks the layout
// directly.
RotarySpeaker make(const RotarySpeaker::Values& v, float rate = fs) {
    return RotarySpeaker::create(*RotaryLayout::plan(rate), v);
}

TEST(RotaryLayout, FourHistoriesOfTheLongestTravelTime) {
    const auto at48 = RotaryLayout::plan(48000.0f);
    ASSERT_TRUE(at48.has_value());
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(at48->lengths[i], 363u);  // ceil(359.65) + 3
        EXPECT_EQ(at48->bytes[i], 363u * 4);
    }
    // Four histories of 4-byte samples, hence 16 bytes per frame of length.
    EXPECT_EQ(at48->total_bytes, 363u * 16);
    EXPECT_EQ(at48->histories, 4u);
    EXPECT_EQ(RotaryLayout::plan(8000.0f)->lengths[0], 63u);  // ceil(59.94) + 3
    EXPECT_FALSE(RotaryLayout::plan(1e30f).has_value());      // bytes beyond 64 bits
    // An infinite rate has no finite length, so the plan yields no value instead of a size that
    // can't be allocated.
    EXPECT_FALSE(RotaryLayout::plan(std::numeric_limits<float>::infinity()).has_value());
}

// Doppler 0: every band sample arrives exactly N = distance·fs/343 frames later, whatever the
// rotors do; Doppler 1 moves the arrival with the horn.
// The channels' and the rotors' lines each take the layout's four histories in order.
TEST(RotaryLayout, TheLinesHoldTheLayoutsLengths) {
    const RotaryLayout l = *RotaryLayout::plan(44100.0f);
    const RotarySpeaker s = RotarySpeaker::create(l, defaults());
    // Index 2k serves the low band of channel k and the cosine line of rotor k, and 2k + 1 the
    // high band and the sine line.
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(s.channels[k].low.history.length(), l.lengths[2 * k]);
        EXPECT_EQ(s.channels[k].high.history.length(), l.lengths[2 * k + 1]);
        EXPECT_EQ(s.rotors[k].cosine.history.length(), l.lengths[2 * k]);
        EXPECT_EQ(s.rotors[k].sine.history.length(), l.lengths[2 * k + 1]);
        EXPECT_EQ(s.channels[k].low.position + s.rotors[k].sine.position, 0u);
    }
}

TEST(RotarySpeaker, DopplerOffGivesTheFixedNominalDelay) {
    auto v = defaults();
    v[0] = 1;                    // fast
    // At 48 kHz this is 0.7146 m, chosen so that the travel time is a whole number of frames and
    // needs no interpolation.
    v[13] = 343.0 * 100.0 / fs;  // N = 100 frames
    for (const double doppler : {0.0, 1.0}) {
        v[2] = doppler;
        RotarySpeaker s = make(v);
        s.reset();  // at full speed
        std::vector<std::uint64_t> arrivals;
        // Each round waits a different time, so the impulse meets the rotors at a different angle.
        for (int onset = 0; onset < 8; ++onset) {
            // An impulse into silent histories: the first non-zero output is its arrival.
            for (int i = 0; i < 1000 + onset * 397; ++i) s.process(0.0f, 0.0f);
            while (!s.is_idle()) s.process(0.0f, 0.0f);
            s.process(1.0f, 1.0f);
            // Counting starts at 1 because the impulse went in on the frame before. The limit of
            // 400 lies beyond the 363-sample history, so a lost impulse ends the loop.
            std::uint64_t n = 1;
            while (s.process(0.0f, 0.0f).first == 0.0f && n < 400) ++n;
            arrivals.push_back(n);
        }
        for (const std::uint64_t n : arrivals) {
            if (doppler == 0.0) {
                EXPECT_EQ(n, 100u);
            }
        }
        if (doppler == 1.0) {
            // With Doppler on, the path depends on the angle, so at least two of the eight
            // arrivals must differ.
            EXPECT_NE(*std::min_element(arrivals.begin(), arrivals.end()),
                      *std::max_element(arrivals.begin(), arrivals.end()));
        }
    }
}

TEST(RotarySpeaker, SpeedStepsCover90PercentInTheirTimes) {
    auto v = defaults();
    RotarySpeaker s = make(v);
    s.reset();  // both rotors at the slow speed
    v[0] = 1;
    s.update_parameters(v);
    // References into the speaker, so they show the current speeds after every later frame.
    const Rotor& drum = s.rotors[0];
    const Rotor& horn = s.rotors[1];
    for (int i = 0; i < 12960; ++i) s.process(0.0f, 0.0f);  // 270 ms
    EXPECT_NEAR((horn.speed - 0.88) / (6.65 - 0.88), 0.9, 1e-6);
    // Continues to frame 60000 counted from the step, because the drum started at the same moment
    // as the horn.
    for (int i = 12960; i < 60000; ++i) s.process(0.0f, 0.0f);  // 1250 ms
    EXPECT_NEAR((drum.speed - 0.68) / (5.95 - 0.68), 0.9, 1e-6);
    // Down to slow with the deceleration times, and stopped with mode 2.
    s.reset();
    v[0] = 0;
    s.update_parameters(v);
    for (int i = 0; i < 23040; ++i) s.process(0.0f, 0.0f);  // 480 ms
    EXPECT_NEAR((6.65 - horn.speed) / (6.65 - 0.88), 0.9, 1e-6);
    v[0] = 2;
    s.update_parameters(v);
    for (int i = 0; i < 48000 * 30; ++i) s.process(0.0f, 0.0f);
    // Exact zero is required: the rotors have to land on the target and not just creep towards it.
    EXPECT_EQ(horn.speed, 0.0);
    EXPECT_EQ(drum.speed, 0.0);
}

// The frequency of a 1 kHz sine heard through the horn swings by the mouth's tangential speed
// over the speed of sound: the path changes at most at the rotor's surface speed.
TEST(RotarySpeaker, HornDopplerDeviationMatchesTheTangentialSpeed) {
    for (const double hz : {6.65, 2.5}) {
        auto v = defaults();
        v[0] = 1;
        v[5] = hz;
        v[1] = 1.0;    // horn only
        v[12] = 250;   // 1 kHz well inside the horn band
        v[15] = 0.0;   // no directivity
        v[16] = 20000;
        RotarySpeaker s = make(v);
        s.reset();
        // Three seconds hold 7.5 turns even at 2.5 Hz, so the extremes of the swing occur several
        // times.
        const std::size_t frames = 48000 * 3;
        double previous = 0.0, last_crossing = -1.0;
        double low = 1e9, high = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            const auto x = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / fs));
            const double y = s.process(x, x).first;
            if (previous < 0.0 && y >= 0.0) {
                // Places the rising zero crossing between two frames on a straight line: with −1
                // before and 3 after, it lies 1/4 of a frame past the earlier one.
                const double t = double(i) - 1.0 + previous / (previous - y);
                // The first 200 ms are left out so that the onset of the sound doesn't count as a
                // frequency swing.
                if (last_crossing >= 0.0 && i > 9600) {
                    const double f = fs / (t - last_crossing);
                    low = std::min(low, f);
                    high = std::max(high, f);
                }
                last_crossing = t;
            }
            previous = y;
        }
        // The rotor radius is 0.17 m. At 6.65 Hz the mouth moves at 7.10 m/s, which over 343 m/s
        // is 0.0207, or about 21 Hz either way on a 1 kHz tone.
        const double analytic = 2.0 * std::numbers::pi * 0.17 * hz / 343.0;
        const double measured = (high - low) / 2.0 / 1000.0;
        EXPECT_NEAR(measured / analytic, 1.0, 0.05) << hz << " Hz rotor";
        RecordProperty("deviation_over_v_by_c_" + std::to_string(hz), std::to_string(measured / analytic));
    }
}

TEST(RotarySpeaker, MicAngleZeroWithMonoInputGivesIdenticalChannels) {
    auto v = defaults();
    // At angle 0 both microphones hear the rotors from the same place, so equal inputs must give
    // bit-identical channels.
    v[14] = 0.0;
    v[0] = 1;
    RotarySpeaker s = make(v);
    const auto x = probe::noise(24000, 4, 0.7);
    bool any_differs = false;
    for (const double d : x) {
        const auto [l, r] = s.process(static_cast<float>(d), static_cast<float>(d));
        ASSERT_EQ(l, r);
    }
    // At the default angle the channels differ.
    v[14] = 100.0;
    s.update_parameters(v);
    for (const double d : x) {
        const auto [l, r] = s.process(static_cast<float>(d), static_cast<float>(d));
        any_differs = any_differs || l != r;
    }
    EXPECT_TRUE(any_differs);
}

TEST(RotarySpeaker, BalanceDryWetAndTrim) {
    const auto x = probe::noise(4800, 8, 0.5);
    struct Case {
        const char* name;
        double balance, dry_wet, trim_db;
    };
    auto v = defaults();
    RotarySpeaker reference = make(v);
    std::vector<float> ref_out;
    for (const double d : x) ref_out.push_back(reference.process(static_cast<float>(d), 0.0f).first);
    // Dry/wet 0 returns the input; trim +6 dB scales the wet path only.
    v[3] = 0.0;
    RotarySpeaker dry = make(v);
    for (const double d : x) ASSERT_EQ(dry.process(static_cast<float>(d), 0.25f).second, 0.25f);
    // Back to fully wet, so the trim is the sole difference from the reference run, which also
    // began from a new speaker.
    v[3] = 1.0;
    v[17] = 6.0;
    RotarySpeaker louder = make(v);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float y = louder.process(static_cast<float>(x[i]), 0.0f).first;
        // 6 dB is a factor of 10^(6/20) = 10^0.3, about 1.995.
        ASSERT_NEAR(y, ref_out[i] * std::pow(10.0f, 0.3f), 1e-6f) << i;
    }
    // Balance ±1 hears one band only: the drum's low band or the horn's high band.
    for (const double balance : {-1.0, 1.0}) {
        // Starts again from the defaults so the 6 dB trim of the previous part doesn't scale the
        // thresholds.
        v = defaults();
        v[1] = balance;
        v[15] = 0.0;
        RotarySpeaker s = make(v);
        // Peak output for a steady sine of amplitude 0.5. It resets first so one tone can't leak
        // into the next, and skips the first 100 ms while the filters settle.
        auto amplitude = [&](double hz) {
            s.reset();
            double peak = 0.0;
            for (int i = 0; i < 9600; ++i) {
                const auto in = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * i / fs));
                const float y = s.process(in, in).first;
                if (i > 4800) peak = std::max(peak, static_cast<double>(std::fabs(y)));
            }
            return peak;
        };
        // The two tones lie far on either side of the 800 Hz crossover, so the muted band should
        // be nearly gone.
        const double low = amplitude(60.0), high = amplitude(8000.0);
        if (balance < 0) {
            EXPECT_GT(low, 0.3);
            EXPECT_LT(high, 0.01);
        } else {
            EXPECT_LT(low, 0.01);
            EXPECT_GT(high, 0.1);
        }
    }
}

TEST(RotarySpeaker, ResetClearsTheTailAndMatchesAFreshResetProcessor) {
    auto v = defaults();
    v[0] = 1;
    RotarySpeaker a = make(v);
    RotarySpeaker b = make(v);
    const auto x = probe::noise(9600, 12, 0.8);
    for (const double d : x) a.process(static_cast<float>(d), static_cast<float>(-d));
    EXPECT_FALSE(a.is_idle());
    a.reset();
    // The unused speaker is reset as well, so both begin with the rotors at full speed and any
    // remaining difference must come from the earlier noise.
    b.reset();
    EXPECT_TRUE(a.is_idle());
    EXPECT_EQ(a.rotors[1].speed, 6.65);
    EXPECT_EQ(a.rotors[1].cosine.history.nonzero, 0u);
    // Zero directions after reset: the first path is √(D² + r²).
    const auto p = RotarySpeaker::rotor_path(a.rotors[1], a.microphones[0], 0.62, fs / 343.0);
    // With both direction components at zero the path is the hypotenuse √(0.62² + 0.17²) = 0.643
    // m, about 90 samples at 48 kHz.
    EXPECT_DOUBLE_EQ(p.samples, std::sqrt(0.62 * 0.62 + 0.17 * 0.17) * fs / 343.0);
    for (const double d : x) {
        const auto ya = a.process(static_cast<float>(d), 0.1f);
        const auto yb = b.process(static_cast<float>(d), 0.1f);
        ASSERT_EQ(ya, yb);
    }
    const auto frames = probe::runs_until_idle([&] { a.process(0.0f, 0.0f); }, [&] { return a.is_idle(); }, 48000 * 20);
    ASSERT_TRUE(frames.has_value());
    // Once idle, more silence must not wake the speaker again, or a host that stops processing at
    // that point would cut off sound.
    for (int i = 0; i < 4800; ++i) {
        a.process(0.0f, 0.0f);
        ASSERT_TRUE(a.is_idle());
    }
}

TEST(RotarySpeaker, OutOfRangeDistanceStaysInsideTheHistories) {
    auto v = defaults();
    // 40 m would need about 5600 samples of delay against a history of 363, so the distance must
    // be limited before it reaches the lines; NaN and a negative distance need the same care.
    for (const double d : {std::numeric_limits<double>::quiet_NaN(), 40.0, -3.0}) {
        v[13] = d;
        RotarySpeaker s = make(v);
        for (int i = 0; i < 4800; ++i) {
            const auto [l, r] = s.process(0.5f, -0.5f);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
        }
    }
}

TEST(RotarySpeaker, NoAllocationInProcessUpdateAndReset) {
    auto v = defaults();
    RotarySpeaker s = make(v);
    const auto count = probe::allocations_during([&] {
        for (int n = 0; n < 9600; ++n) {
            s.process(std::sin(float(n) * 0.01f), 0.25f);
            if (n % 64 == 0) {
                // Steps through slow, fast and stopped every 64 frames while crossover and angle
                // move too, so the parameter update runs in many states inside the counted
                // section.
                v[0] = double(n / 64 % 3);
                v[12] = 400.0 + n % 700;
                v[14] = double(n % 180);
                v[16] = 5000.0 + n;
                s.update_parameters(v);
            }
        }
        s.reset();
    });
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora::fx
