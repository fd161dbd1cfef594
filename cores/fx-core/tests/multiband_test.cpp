/*
 * Measures the three-band crossover and the multiband compressor built on it through impulse
 * responses, settled sine amplitudes and sample-exact comparisons. The crossover is checked first,
 * and then serves as the reference for the compressor whenever its compression is neutral or mixed
 * out. Parameters travel as one flat array: five global values followed by nine for each band, so
 * band b starts at index 5 + 9b. Later cases cover solo fades, retuning that keeps filter state,
 * the decay to idle, and the absence of allocations.
 */
#include "velmora/fx/multiband/multiband.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

constexpr float fs = 48000.0f;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The node's defaults.
Multiband::Values defaults() {
    // The first row holds the low edge, the high edge, the parallel mix at index 2 and the solo
    // choice at index 4. Each further row is one band: threshold, ratio, attack, release, knee,
    // cap, makeup, RMS share and detector time. The tests address these by bare index, so a change
    // of layout breaks them all.
    return {180, 2800, 1, 1, 0,
            -24, 2.5, 24, 160, 6, 12, 0, 0.8, 18,
            -22, 2, 12, 110, 6, 12, 0, 0.8, 12,
            -26, 2.5, 4, 75, 6, 12, 0, 0.65, 6};
}

// Every band at ratio 1: the node is its crossover.
Multiband::Values transparent(double low, double high) {
    auto v = defaults();
    v[0] = low;
    v[1] = high;
    // The ratios sit at indices 6, 15 and 24. The default makeup is 0 dB in every band, so ratio 1
    // alone leaves the gain at unity.
    for (std::size_t b = 0; b < 3; ++b) v[6 + 9 * b] = 1.0;
    return v;
}

TEST(Crossover, ClampFrequenciesTable) {
    struct Case {
        float rate;
        double low, high, want_low, want_high;
    };
    // The low edge is held at 30 Hz or more, the high edge between 80 Hz and the smaller of 20 kHz
    // and 0.45 × rate; 8000 Hz thus gives 3600. The high edge wins a conflict: for 180 and 100 it
    // stays at 100 and the low edge drops to 89.09. A NaN rate does not count as 8000, since 30000
    // is then clamped to 20000 and not to 3600.
    const Case cases[] = {
        {48000, 180, 2800, 180, 2800},
        {48000, 180, 100, 100 / 1.122462048309373, 100},  // low a whole tone under high
        {48000, 10, 50, 30, 80},
        {48000, nan, nan, 180, 2800},
        {48000, inf, -inf, 180, 2800},  // non-finite values take the defaults
        {8000, 200, 5000, 200, 3600},
        {1000, 200, 5000, 200, 3600},  // the rate counts as 8000
        {std::numeric_limits<float>::quiet_NaN(), 200, 30000, 200, 20000},
        {96000, 19000, 30000, 20000 / 1.122462048309373, 20000},
        {384000, 30, 20000, 30, 20000},
    };
    for (const Case& c : cases) {
        const auto [low, high] = Crossover::clamp_frequencies(c.rate, c.low, c.high);
        EXPECT_DOUBLE_EQ(low, c.want_low) << c.rate << " " << c.low << " " << c.high;
        EXPECT_DOUBLE_EQ(high, c.want_high) << c.rate << " " << c.low << " " << c.high;
    }
}

struct BandResponses {
    probe::Response low, mid, high, sum;
};

// The spectrum of a band's impulse response is its frequency response. With 65536 samples at 48
// kHz the bins lie 0.73 Hz apart, fine enough to read levels near 10 Hz. The edges are clamped
// first, as the crossover is created from a clamped pair.
BandResponses crossover_responses(float rate, double fl, double fh) {
    Crossover c = Crossover::create(rate, Crossover::clamp_frequencies(rate, fl, fh));
    constexpr std::size_t n = 1 << 16;
    std::vector<double> l(n), m(n), h(n), s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = c.bands(i == 0 ? 1.0 : 0.0);
        l[i] = b.low;
        m[i] = b.mid;
        h[i] = b.high;
        s[i] = b.high + (b.low + b.mid);
    }
    return {{probe::spectrum(l, n), rate, n}, {probe::spectrum(m, n), rate, n}, {probe::spectrum(h, n), rate, n},
            {probe::spectrum(s, n), rate, n}};
}

TEST(Crossover, BandsSumToAnAllPassAndFallAt24DbPerOctave) {
    struct Case {
        float rate;
        double low, high;
    };
    for (const Case c : {Case{48000, 180, 2800}, Case{48000, 200, 1000}, Case{48000, 100, 4000}, Case{48000, 30, 18000}, Case{44100, 120, 1000},
                         Case{96000, 400, 6000}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << ": " << c.low << "/" << c.high);
        const BandResponses r = crossover_responses(c.rate, c.low, c.high);
        double worst = 0.0;
        // An all-pass sum may turn the phase freely but must keep the magnitude at 0 dB, so only
        // the magnitude is checked.
        for (std::size_t k = r.sum.bin_of(10.0); k <= r.sum.bin_of(0.45 * c.rate); ++k)
            worst = std::max(worst, std::fabs(r.sum.magnitude_db(k)));
        EXPECT_LT(worst, 0.01);
        // The drop over the octave from one to two octaves outside each edge, where the bilinear
        // warp is small (up to fs/8).
        const double warp_free = 0.125 * c.rate;
        // Positive when the band is weaker at the far frequency. The two frequencies must lie one
        // octave apart for the result to read as dB per octave.
        auto drop = [](const probe::Response& band, double near_hz, double far_hz) {
            return band.magnitude_db(band.bin_of(near_hz)) - band.magnitude_db(band.bin_of(far_hz));
        };
        if (4 * c.low <= warp_free) { EXPECT_NEAR(drop(r.low, 2 * c.low, 4 * c.low), 24.0, 1.0); }
        if (c.low / 4 >= 5) { EXPECT_NEAR(drop(r.mid, c.low / 2, c.low / 4), 24.0, 1.0); }
        // Holds only for the two cases with a high edge of 1000 Hz; 2800 Hz would need 11200 Hz,
        // past the 6000 Hz limit at 48 kHz.
        if (4 * c.high <= warp_free) { EXPECT_NEAR(drop(r.mid, 2 * c.high, 4 * c.high), 24.0, 1.0); }
        // The high band is also high-passed at the low edge: only when that edge is far below.
        if (c.high <= warp_free && c.high / 4 >= 4 * c.low) {
            // Of the six cases only 100/4000 gets here: 4000 / 4 = 1000 is above 4 × 100. The pair
            // 180/2800 just misses, with 700 against 720.
            EXPECT_NEAR(drop(r.high, c.high / 2, c.high / 4), 24.0, 1.0);
        }
        // Each band is unity well inside its pass band.
        EXPECT_NEAR(r.low.magnitude_db(r.low.bin_of(c.low / 8)), 0.0, 0.01);
        // Eight times the high edge can pass the usable range, so it is capped. For 18000 Hz at 48
        // kHz the reading is taken at 21600 Hz, only 1.2 times the edge, and the tolerance is
        // wider than for the low band.
        EXPECT_NEAR(r.high.magnitude_db(r.high.bin_of(std::min(8 * c.high, 0.45 * c.rate))), 0.0, 0.3);
    }
}

TEST(Multiband, WithRatioOneTheNodeIsTheCrossover) {
    Multiband m = Multiband::create(fs, transparent(180, 2800));
    Crossover left = Crossover::create(fs, {180.0, 2800.0});
    // Copied before any sample runs, so both reference channels start from the same cleared state.
    Crossover right = left;
    const auto x = probe::noise(4800, 3, 0.5);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto in_l = static_cast<float>(x[i]);
        // The right input differs in sign and size from the left, so swapped or shared channel
        // state would show.
        const auto in_r = static_cast<float>(-0.5 * x[i]);
        const auto [yl, yr] = m.process(in_l, in_r);
        const auto bl = left.bands(in_l), br = right.bands(in_r);
        // Exact equality depends on the grouping: floating-point addition is not associative, so
        // the low and mid bands must be summed first and the result narrowed to float only at the
        // end.
        ASSERT_EQ(yl, static_cast<float>(bl.high + (bl.low + bl.mid))) << i;
        ASSERT_EQ(yr, static_cast<float>(br.high + (br.low + br.mid))) << i;
    }
}

// Steady output amplitude of a sine through the node, over the last 0.2 s of 1.5 s.
double settled_amplitude(const Multiband::Values& v, double hz, double amplitude) {
    Multiband m = Multiband::create(fs, v);
    const std::size_t n = 72000;
    double peak = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / fs));
        const float y = m.process(x, x).first;
        // The first 1.3 s let the detector and the gain settle. The 9600 samples that remain cover
        // ten periods at 50 Hz, the lowest tone used, so the peak is sure to be met.
        if (i >= n - 9600) peak = std::max(peak, static_cast<double>(std::fabs(y)));
    }
    return peak;
}

TEST(Multiband, EachBandFollowsItsStaticCurveOnASineInsideIt) {
    struct Band {
        const char* name;
        std::size_t index;
        double hz;
        double threshold, ratio, knee, cap, makeup;
    };
    const Band bands[] = {
        {"low", 0, 50.0, -30, 4, 6, 36, 0},
        {"mid", 1, 900.0, -36, 3, 12, 36, 3},
        {"high", 2, 15000.0, -24, 8, 0, 36, -2},
        {"low capped at 6 dB", 0, 50.0, -50, 20, 0, 6, 0},
        {"mid capped at 9 dB with makeup", 1, 900.0, -50, 10, 6, 9, 4},
        {"high, cap 0 leaves only the makeup", 2, 15000.0, -60, 20, 0, 0, 5},
    };
    for (const Band& b : bands) {
        SCOPED_TRACE(b.name);
        // The band soloed, so the others' leakage does not blur its gain.
        auto v = transparent(200, 4000);
        // The solo value counts bands from 1, because 0 means no solo.
        v[4] = static_cast<double>(b.index + 1);
        const std::size_t first = 5 + 9 * b.index;
        // Copied after the solo but before the compressor settings, so the reference has ratio 1
        // and no makeup. Dividing by its amplitude removes the crossover's own loss at this
        // frequency and leaves the gain of the dynamics.
        auto reference = v;
        v[first + 0] = b.threshold;
        v[first + 1] = b.ratio;
        v[first + 2] = 50;   // attack ms
        v[first + 3] = 500;  // release ms
        v[first + 4] = b.knee;
        v[first + 5] = b.cap;
        v[first + 6] = b.makeup;
        v[first + 7] = 1.0;  // RMS detection, 80 ms
        v[first + 8] = 100;
        for (double level_db = -54; level_db <= -6; level_db += 8) {
            const double amplitude = std::pow(10.0, level_db / 20.0);
            const double base = settled_amplitude(reference, b.hz, amplitude);
            const double gain_db = probe::db(settled_amplitude(v, b.hz, amplitude) / base);
            // The detector sees the band's RMS level.
            const double rms_db = probe::db(base / std::sqrt(2.0));
            // A cap of 0 turns the compression off, so the expected curve uses ratio 1 and only
            // the makeup remains.
            const double ratio = b.cap == 0.0 ? 1.0 : b.ratio;
            // With a cap, the threshold of −50 and ratio 20 would ask for about 39 dB of reduction
            // at an RMS level of −9 dB, but the low band's 6 dB cap limits the gain to −6 dB.
            EXPECT_NEAR(gain_db, probe::compressor_curve_db(rms_db, b.threshold, ratio, b.knee, b.cap) + b.makeup, 0.1)
                << level_db << " dBFS";
        }
    }
}

TEST(Multiband, ParallelMixZeroIsTheCrossoverSumWhateverTheCompression) {
    auto v = defaults();
    // A mix of 0 takes only the uncompressed path. The low thresholds and 9 dB of makeup below
    // make any leak from the compressed path visible.
    v[2] = 0.0;
    for (std::size_t b = 0; b < 3; ++b) {
        v[5 + 9 * b] = -60;   // threshold
        v[11 + 9 * b] = 9;    // makeup
    }
    Multiband m = Multiband::create(fs, v);
    Crossover c = Crossover::create(fs, {180.0, 2800.0});
    const auto x = probe::noise(9600, 5, 0.9);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto in = static_cast<float>(x[i]);
        const auto b = c.bands(in);
        ASSERT_EQ(m.process(in, in).first, static_cast<float>(b.high + (b.low + b.mid))) << i;
    }
}

TEST(Multiband, SoloFadesWithA4MsTimeConstantAndBack) {
    auto v = defaults();
    Multiband m = Multiband::create(fs, v);
    v[4] = 2;
    m.update_parameters(v);
    // One time constant is 192 samples at 48 kHz, so the muted bands must have fallen to 1/e,
    // about 0.368, while the soloed band stays at 1.
    for (int i = 0; i < 192; ++i) m.process(0.0f, 0.0f);  // 4 ms
    EXPECT_NEAR(m.solo[0].current, std::exp(-1.0), 1e-3);
    EXPECT_NEAR(m.solo[1].current, 1.0, 1e-12);
    EXPECT_NEAR(m.solo[2].current, std::exp(-1.0), 1e-3);
    // Another 100 ms is 25 time constants, enough to bring the fade far below the limit.
    for (int i = 0; i < 4800; ++i) m.process(0.0f, 0.0f);
    EXPECT_LT(m.solo[0].current, 1e-6);
    v[4] = 0;
    m.update_parameters(v);
    for (int i = 0; i < 192; ++i) m.process(0.0f, 0.0f);
    // On the way back one time constant covers 1 − 1/e, about 0.632, starting from almost zero.
    EXPECT_NEAR(m.solo[0].current, 1.0 - std::exp(-1.0), 1e-3);
    v[4] = 7;  // above 3 mutes every band
    m.update_parameters(v);
    EXPECT_EQ(m.solo[1].target, 0.0);
    // An update only moves the target and leaves the fade to processing; a reset puts the current
    // value on the target at once.
    m.reset();
    EXPECT_EQ(m.solo[1].current, 0.0);
    // A soloed mid band passes a mid tone and mutes a low one.
    v = transparent(180, 2800);
    v[4] = 2;
    auto amplitude = [&](double hz) {
        Multiband s = Multiband::create(fs, v);
        double peak = 0.0;
        for (int i = 0; i < 24000; ++i) {
            const auto x = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * i / fs));
            const float y = s.process(x, x).first;
            if (i > 19200) peak = std::max(peak, static_cast<double>(std::fabs(y)));
        }
        return peak;
    };
    EXPECT_NEAR(amplitude(700.0), 0.5, 0.02);
    // The limit is 60 dB below the 0.5 input. A 30 Hz tone lies about 2.6 octaves under the 180 Hz
    // edge, which at 24 dB per octave gives roughly 62 dB.
    EXPECT_LT(amplitude(30.0), 0.5e-3);
}

TEST(Multiband, UpdatesRetuneOnlyWhenTheClampedPairMoves) {
    auto v = defaults();
    Multiband m = Multiband::create(fs, v);
    for (int i = 0; i < 100; ++i) m.process(0.3f, -0.2f);
    // Read before the update so that it can show that a retune changes the coefficients without
    // clearing the filter memory, which would cause a jump in the sound.
    const double state = m.left.sections[0].ic1;
    v[0] = 10;  // clamps to 30
    m.update_parameters(v);
    EXPECT_EQ(m.frequencies.first, 30.0);
    EXPECT_EQ(m.left.sections[0].cutoff, 30.0);
    EXPECT_EQ(m.right.sections[1].cutoff, 30.0);
    EXPECT_EQ(m.left.sections[0].ic1, state);  // states stay
    // 20 Hz also clamps to 30 Hz, so the raw parameter changes while the pair in use does not.
    v[0] = 20;  // the same clamped pair
    m.update_parameters(v);
    EXPECT_EQ(m.frequencies.first, 30.0);
    v[1] = 100;
    m.update_parameters(v);
    EXPECT_EQ(m.frequencies.second, 100.0);
    EXPECT_EQ(m.left.sections[4].cutoff, 100.0);
    // A cap change recomputes the floor; makeup and cap are the remembered pair.
    v[10] = 18;
    // The floor gain is makeup minus cap in decibels: 6 − 18 = −12 dB, a factor of about 0.25.
    v[11] = 6;
    m.update_parameters(v);
    EXPECT_FLOAT_EQ(m.bands[0].floor_gain, static_cast<float>(std::pow(10.0, -12.0 / 20.0)));
    // A cap of 0 forces the ratio to 1 although the parameter still says 2.5, and the floor
    // becomes the makeup alone, 6 dB or about 2.0.
    v[10] = 0;
    m.update_parameters(v);
    EXPECT_EQ(m.bands[0].dynamics.linked.settings.ratio, 1.0f);
    EXPECT_FLOAT_EQ(m.bands[0].floor_gain, static_cast<float>(std::pow(10.0, 6.0 / 20.0)));
}

TEST(Multiband, ResetIsIdleAndSilenceDecaysToIdle) {
    Multiband m = Multiband::create(fs, defaults());
    EXPECT_TRUE(m.is_idle());
    const auto x = probe::noise(4800, 9, 0.8);
    for (const double s : x) m.process(static_cast<float>(s), static_cast<float>(-s));
    EXPECT_FALSE(m.is_idle());
    m.reset();
    EXPECT_TRUE(m.is_idle());
    for (const double s : x) m.process(static_cast<float>(s), 0.0f);
    // Gives up after 20 s of silent frames, in which case the result is empty and the assertion
    // below fails.
    const auto frames = probe::runs_until_idle([&] { m.process(0.0f, 0.0f); }, [&] { return m.is_idle(); }, 48000 * 20);
    ASSERT_TRUE(frames.has_value());
    // Silence into an idle node stays idle.
    for (int i = 0; i < 4800; ++i) {
        m.process(0.0f, 0.0f);
        ASSERT_TRUE(m.is_idle());
    }
}

TEST(Multiband, NoAllocationInProcessUpdateAndReset) {
    auto v = defaults();
    Multiband m = Multiband::create(fs, v);
    const auto count = probe::allocations_during([&] {
        for (int n = 0; n < 9600; ++n) {
            m.process(std::sin(float(n) * 0.01f), 0.25f);
            // An update every 64 frames moves the low edge, steps the solo through 0 to 3 and
            // shifts the mid band's threshold, so retuning and recomputed settings fall inside the
            // counted region.
            if (n % 64 == 0) {
                v[0] = 100.0 + n % 300;
                v[4] = double(n / 64 % 4);
                v[14] = -30.0 + n % 9;
                m.update_parameters(v);
            }
        }
        m.reset();
    });
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velmora::fx
