/*
 * Runs a de-esser frame by frame on tones and noise and checks the gain it applies, its stereo
 * link, its listen output and how it comes to rest. Parameters travel as a flat vector whose slots
 * the enum names; each test starts from defaults(), changes a few slots and passes the vector to
 * create or update_parameters. Most tests judge the output samples, while others read the gain
 * stages, band filters and energies directly.
 */
#include "velmora/fx/dynamics/de_esser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr float fs = 48000.0f;

// The order is the layout of the parameter vector, so moving an entry would silently send values
// to the wrong parameter. The enum is unscoped so that its names serve as indices without a cast.
enum Value : std::size_t {
    frequency, q, threshold, ratio, max_reduction, attack, release, knee, rms, link, split, dry_wet, listen
};

DeEsser::Values defaults() { return {7000, 1.8, -25, 5, 10, 1.5, 60, 6, 3, 1, 1, 1, 0}; }

// The settled output over input amplitude of a tone, in dB (the last 0.1 s of 0.5 s).
double settled_gain_db(DeEsser::Values v, double hz, double amplitude) {
    DeEsser d = DeEsser::create(fs, v);
    const auto x = probe::sine(hz, fs, 24000, amplitude);
    double in_peak = 0.0, out_peak = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const float y = d.process(static_cast<float>(x[n]), static_cast<float>(x[n])).first;
        // The first 19200 samples are 0.4 s, which lets the 3 ms RMS window and the 1.5 ms attack
        // settle. Dividing by the measured input peak cancels any crest that falls between
        // samples.
        if (n >= 19200) {
            in_peak = std::max(in_peak, std::fabs(x[n]));
            out_peak = std::max(out_peak, std::fabs(static_cast<double>(y)));
        }
    }
    return probe::db(out_peak / in_peak);
}

// The detector hears only its band: a loud 500 Hz tone passes at full level, a 7 kHz one is
// reduced, whether the reduction goes to the band alone or to the whole signal.
TEST(DeEsser, ReducesOnlyWhatTheDetectorBandHears) {
    for (const double blend : {1.0, 0.0}) {
        DeEsser::Values v = defaults();
        v[split] = blend;
        EXPECT_NEAR(settled_gain_db(v, 500.0, 0.9), 0.0, 0.1) << "split " << blend;
        const double sibilance = settled_gain_db(v, 7000.0, 0.5);
        EXPECT_LT(sibilance, -3.0) << "split " << blend;
        EXPECT_GE(sibilance, -10.0 - 0.01) << "never below the maximum reduction";
    }
}

TEST(DeEsser, GainNeverBelowTheFloorWhateverTheRatio) {
    DeEsser::Values v = defaults();
    v[ratio] = 40.0;
    // A band level of -20 dBFS is 40 dB over this threshold, and a ratio of 40 asks for 39 dB of
    // reduction, far past the 10 dB maximum.
    v[threshold] = -60.0;
    v[split] = 0.0;  // y = g·x
    DeEsser d = DeEsser::create(fs, v);
    const auto hiss = probe::noise(48000, 8, 0.8);
    double lowest = 1.0;
    for (const double s : hiss) {
        const auto x = static_cast<float>(s);
        const float y = d.process(x, x).first;
        // With split at 0 the quotient is the gain itself. Samples near zero are left out, since
        // 0/0 would give NaN.
        if (std::fabs(x) > 1e-3f) lowest = std::min(lowest, static_cast<double>(y / x));
    }
    EXPECT_GE(lowest, std::pow(10.0, -0.5) * (1.0 - 1e-6));
    EXPECT_LT(lowest, std::pow(10.0, -0.5) * 1.01) << "the floor is reached";
}

TEST(DeEsser, QuietBandPassesTheInputAndListenGivesTheBand) {
    DeEsser d = DeEsser::create(fs, defaults());
    // 200 Hz lies far below the 7 kHz band, so no reduction starts and the output must equal the
    // input exactly. The inverted right channel would expose swapped or mixed channels.
    const auto x = probe::sine(200.0, fs, 9600, 0.5);
    for (const double s : x) {
        const auto in = static_cast<float>(s);
        const auto [l, r] = d.process(in, -in);
        ASSERT_EQ(l, in);
        ASSERT_EQ(r, -in);
    }
    DeEsser::Values v = defaults();
    v[listen] = 1.0;
    DeEsser heard = DeEsser::create(fs, v);
    // A separate filter with the same centre and Q serves as the reference for the listen output.
    TptSvf64 band = TptSvf64::create(fs);
    band.set_cutoff_q(7000.0, 1.8);
    const auto hiss = probe::noise(4800, 4, 0.5);
    for (const double s : hiss) {
        const auto in = static_cast<float>(s);
        const float expected = static_cast<float>(band.k * band.process(static_cast<double>(in)).band);
        ASSERT_NEAR(heard.process(in, in).first, expected, 1e-6f);
    }
}

TEST(DeEsser, StereoLinkSharesTheLouderEnergy) {
    for (const double k : {0.0, 1.0}) {
        DeEsser::Values v = defaults();
        v[link] = k;
        DeEsser d = DeEsser::create(fs, v);
        const auto x = probe::sine(7000.0, fs, 9600, 0.5);
        // Only the left channel gets signal, so any reduction on the right must come through the
        // link.
        for (const double s : x) d.process(static_cast<float>(s), 0.0f);
        EXPECT_LT(d.stage_left.gain_db, -3.0f);
        if (k == 0.0) {
            EXPECT_EQ(d.stage_right.gain_db, 0.0f) << "a silent right channel keeps its gain";
        } else {
            EXPECT_FLOAT_EQ(d.stage_right.gain_db, d.stage_left.gain_db);
        }
    }
}

// The band filter's states end at exact zeros after a loud burst, even for the narrowest, lowest
// band, whose ringing decays slowest.
TEST(DeEsser, IdleWithinABoundedTailAfterALoudBurst) {
    struct Case {
        double hz, q;
        std::uint64_t bound;
    };
    // Ringing decays with a time constant of Q/(π·f): about 0.08 ms for the first case but 4.9 ms
    // for the second, which therefore gets 4 s instead of 1 s.
    for (const Case c : {Case{7000, 1.8, 48000}, Case{650, 10, 4 * 48000}}) {
        DeEsser::Values v = defaults();
        v[frequency] = c.hz;
        v[q] = c.q;
        DeEsser d = DeEsser::create(fs, v);
        for (const double s : probe::sine(c.hz, fs, 4800, 0.99)) d.process(static_cast<float>(s), static_cast<float>(s));
        EXPECT_FALSE(d.is_idle());
        const auto frames = probe::runs_until_idle([&] { d.process(0.0f, 0.0f); }, [&] { return d.is_idle(); }, c.bound);
        ASSERT_TRUE(frames.has_value()) << c.hz << " Hz";
        GTEST_LOG_(INFO) << c.hz << " Hz, Q " << c.q << ": idle after " << *frames << " frames";
    }
}

TEST(DeEsser, UpdateResetAndAllocations) {
    DeEsser d = DeEsser::create(fs, defaults());
    DeEsser::Values next = defaults();
    next[frequency] = 5000.0;
    next[max_reduction] = 20.0;
    next[rms] = 10.0;
    // The noise is made before counting starts, because building its vector allocates.
    const auto hiss = probe::noise(4800, 5, 0.7);
    const auto count = probe::allocations_during([&] {
        for (const double s : hiss) d.process(static_cast<float>(s), static_cast<float>(s));
        d.update_parameters(next);
        for (const double s : hiss) d.process(static_cast<float>(s), static_cast<float>(s));
        d.reset();
    });
    EXPECT_EQ(count, 0u);
    // The new centre is still there after reset, which clears the signal state but keeps the
    // parameters.
    EXPECT_EQ(d.band_left.cutoff, 5000.0);
    // A maximum reduction of 20 dB gives 10^(−20/20) = 0.1.
    EXPECT_FLOAT_EQ(d.floor_gain, 0.1f);
    EXPECT_TRUE(d.is_idle());
    EXPECT_EQ(d.stage_left.gain_db, 0.0f);
    EXPECT_EQ(d.energy_left, 0.0f);
    // The band's centre is limited to 0.45 fs.
    next[frequency] = 172800.0;
    d.update_parameters(next);
    EXPECT_EQ(d.band_left.cutoff, 0.45 * 48000.0);
    // Twelve values are one short of the thirteen in the layout. The death test runs the aborting
    // call in a child process.
    EXPECT_DEATH(DeEsser::create(fs, std::vector<double>(12, 0.0)), "de-esser descriptor shape");
}

}  // namespace
}  // namespace velmora::fx
