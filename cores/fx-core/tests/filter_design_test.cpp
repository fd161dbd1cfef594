/*
 * Checks the biquad and state-variable filter designs against analogue formulas, then pins their
 * limits, fallbacks and retuning behaviour. In the main test each grid case becomes an impulse
 * response, its spectrum is taken, and chosen bins are compared with the prototype at the same
 * warped frequency. The response has to be folded to the transform length first, or long
 * low-frequency tails would be cut off. The remaining tests call the design functions directly and
 * mostly compare results exactly, because a clamped argument must give the same bits as the limit
 * itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "fx_probe.hpp"
#include "velmora/fx/filter/biquad.hpp"
#include "velmora/fx/filter/tpt_svf.hpp"

namespace velmora::fx {
namespace {

using cd = std::complex<double>;

// The order carries meaning: the biquad designs end at HighPass and the state-variable ones start
// at SvfLow, and range comparisons rely on that split. SvfBell must stay last because the grid
// loop ends there, and name() indexes its table by the same values.
enum class Design { Peak, LowShelf, HighShelf, LowPass, HighPass, SvfLow, SvfBand, SvfHigh, SvfBell };

const char* name(Design d) {
    const char* names[] = {"peak", "low shelf", "high shelf", "lowpass", "highpass",
                           "svf low", "svf band", "svf high", "svf bell"};
    return names[static_cast<int>(d)];
}

// Decides which designs run at both gains. The others would give the same case twice, so the grid
// keeps one of them with gain 0.
bool has_gain(Design d) {
    return d == Design::Peak || d == Design::LowShelf || d == Design::HighShelf || d == Design::SvfBell;
}

// The analogue prototype at s (normalised to the design frequency); a = 10^(gain/40).
cd prototype(Design d, cd s, double q, double a) {
    // The square root enters the shelf terms only. At s = 0 the low shelf gives a · a and at high
    // s it tends to 1; the high shelf does the reverse. For +24 dB, a = 10^0.6 = 3.98 and a² =
    // 15.85, the full gain.
    const double ra = std::sqrt(a);
    switch (d) {
        // At s = j the s² + 1 parts cancel, leaving (a / q) / (1 / (a q)) = a², so the gain at the
        // centre does not depend on q.
        case Design::Peak: return (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0);
        case Design::LowShelf: return a * (s * s + (ra / q) * s + a) / (a * s * s + (ra / q) * s + 1.0);
        case Design::HighShelf: return a * (a * s * s + (ra / q) * s + 1.0) / (s * s + (ra / q) * s + a);
        case Design::LowPass: case Design::SvfLow: return 1.0 / (s * s + s / q + 1.0);
        case Design::HighPass: case Design::SvfHigh: return s * s / (s * s + s / q + 1.0);
        // At s = j this equals q, not 1, so the band output with q 24 peaks near 27.6 dB.
        case Design::SvfBand: return s / (s * s + s / q + 1.0);
        case Design::SvfBell: return (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0);
    }
    return 1.0;
}

// One test case. The gain is in dB, and q is the requested value, so for the state-variable filter
// it can lie outside the range that filter accepts.
struct Grid {
    Design design;
    double rate, f0, q, gain;
};

std::string describe(const Grid& g) {
    return std::string(name(g.design)) + " fs " + std::to_string(g.rate) + " f0 " + std::to_string(g.f0) + " q " +
           std::to_string(g.q) + " gain " + std::to_string(g.gain);
}

// The impulse response of one grid case, run until its tail has died away, folded onto 2^16
// samples: the transform of the folded response is the response's own at the 2^16 bins.
constexpr std::size_t fold = std::size_t{1} << 16;

std::vector<double> impulse_response(const Grid& g) {
    std::vector<double> ir(fold, 0.0);
    std::size_t length = 0;
    double peak = 0.0;
    // Runs step in blocks of 16384 samples until a whole block is quiet. Both filter families
    // share it, so they get the same impulse, folding and stopping rule.
    auto grow = [&](auto&& step) {
        // The cap of 2^22 samples, 64 folds, ends the run even if the output never decays.
        while (length < (std::size_t{1} << 22)) {
            double tail = 0.0;
            for (int i = 0; i < 16384; ++i) {
                const double y = step(length == 0 ? 1.0 : 0.0);
                // The post-increment moves length off 0 after the first sample, so the impulse is
                // fed exactly once. Adding instead of assigning is what folds the later samples
                // onto the earlier ones.
                ir[length++ % fold] += y;
                peak = std::max(peak, std::fabs(y));
                tail = std::max(tail, std::fabs(y));
            }
            // The tail covers just the last block while the peak covers the whole run. The ratio
            // 1e-11 is -220 dB, far below the 0.01 dB being tested.
            if (tail < 1e-11 * peak) break;
        }
    };
    if (g.design <= Design::HighPass) {
        BiquadCoefficients c;
        switch (g.design) {
            case Design::Peak: c = Biquad::peaking(g.f0, g.gain, g.rate, g.q); break;
            case Design::LowShelf: c = Biquad::low_shelf(g.f0, g.gain, g.rate, g.q); break;
            case Design::HighShelf: c = Biquad::high_shelf(g.f0, g.gain, g.rate, g.q); break;
            case Design::LowPass: c = Biquad::lowpass(g.f0, g.rate, g.q); break;
            default: c = Biquad::highpass(g.f0, g.rate, g.q); break;
        }
        FilterState state;
        grow([&](double x) { return state.process(c, 0, x); });
    } else {
        // The rate goes in as a float; the four grid rates are whole numbers that a float holds
        // exactly, so no rounding shifts the design.
        TptSvf64 f = TptSvf64::create(static_cast<float>(g.rate));
        double bell = 0.0;
        if (g.design == Design::SvfBell) {
            bell = f.set_cutoff_gain(g.f0, g.q, g.gain);
        } else {
            f.set_cutoff_q(g.f0, g.q);
        }
        grow([&](double x) {
            const auto o = f.process(x);
            switch (g.design) {
                case Design::SvfLow: return o.low;
                case Design::SvfBand: return o.band;
                case Design::SvfHigh: return f.high(x, o);
                // The bell prototype's numerator minus its denominator is s (a / q − 1 / (a q)), a
                // scaled band-pass, so the bell can be built as the input plus a multiple of the
                // band output.
                default: return x + bell * f.k * o.band;
            }
        });
    }
    return ir;
}

// Every design and output against its prewarped analogue prototype within 0.01 dB wherever the
// response is above -80 dB, over the rates, frequencies, Qs and gains a user reaches.
TEST(FilterDesigns, MatchThePrewarpedAnaloguePrototypes) {
    // The loops give 468 cases: four designs with gain at 72 each and five without at 36 each.
    std::vector<Grid> grid;
    for (int d = 0; d <= static_cast<int>(Design::SvfBell); ++d)
        for (const double rate : {8000.0, 44100.0, 48000.0, 384000.0})
            for (const double f0 : {20.0, 1000.0, 0.45 * rate})
                for (const double q : {0.1, 0.707, 24.0})
                    for (const double gain : {24.0, -24.0}) {
                        if (!has_gain(static_cast<Design>(d)) && gain < 0.0) continue;
                        grid.push_back({static_cast<Design>(d), rate, f0, q, has_gain(static_cast<Design>(d)) ? gain : 0.0});
                    }
    for (const Grid& g : grid) {
        const probe::Response r{probe::spectrum(impulse_response(g), fold), g.rate, fold};
        // The state-variable filter clamps q to [0.25, 32].
        const double q = g.design >= Design::SvfLow ? std::clamp(g.q, 0.25, 32.0) : g.q;
        const double a = std::pow(10.0, g.gain / 40.0);
        // Dividing by this tangent puts the design frequency at s = j exactly, whatever the rate.
        // At f0 = 0.45 · rate the tangent is about 6.31, where an unwarped comparison would be far
        // off.
        const double warp = std::tan(std::numbers::pi * g.f0 / g.rate);
        double worst = 0.0, worst_hz = 0.0, worst_phase = 0.0;
        for (int i = 0; i <= 400; ++i) {
            // Spaces 401 points evenly in log frequency, from 1 Hz at i = 0 to 0.4999 · rate at i
            // = 400; the min guards against pow rounding past the end.
            const double hz = std::min(0.4999 * g.rate, 1.0 * std::pow(0.4999 * g.rate, i / 400.0));
            // At 384 kHz a bin is about 5.9 Hz wide, so 1 Hz would fall on bin 0. There s = 0 and
            // the high-pass and band-pass prototypes are zero, which leaves nothing to divide by.
            const std::size_t bin = std::max<std::size_t>(1, r.bin_of(hz));
            // Uses the bin's own frequency, not hz, so that rounding to a bin adds no error to the
            // comparison.
            const double f = r.frequency(bin);
            const cd expected = prototype(g.design, cd(0.0, std::tan(std::numbers::pi * f / g.rate) / warp), q, a);
            const double analytic = probe::db(std::abs(expected));
            // Must come before the error and phase steps: close to a zero of the response, tiny
            // rounding errors become large differences in dB and angle.
            if (analytic < -80.0) continue;
            const double error = std::fabs(r.magnitude_db(bin) - analytic);
            if (error > worst) {
                worst = error;
                worst_hz = f;
            }
            // The bilinear map keeps the phase as well.
            worst_phase = std::max(worst_phase, std::fabs(std::arg(r.bins[bin] / expected)));
        }
        EXPECT_LT(worst, 0.01) << describe(g) << " at " << worst_hz << " Hz";
        EXPECT_LT(worst_phase, 2e-3) << describe(g);
    }
}

// Landmarks read off the measured response: peak gain at f0, shelf plateaus, -3.01 dB corners.
TEST(FilterDesigns, Landmarks) {
    constexpr double rate = 48000.0, f0 = 1000.0;
    auto measured_db = [&](const BiquadCoefficients& c, double hz) {
        FilterState s;
        // 2^15 samples last 0.68 s at 48 kHz, long enough for these moderate q values at 1 kHz to
        // die away.
        std::vector<double> ir(1 << 15);
        for (std::size_t i = 0; i < ir.size(); ++i) ir[i] = s.process(c, 0, i == 0 ? 1.0 : 0.0);
        return probe::db(std::abs(probe::response_at(ir, hz, rate)));
    };
    EXPECT_NEAR(measured_db(Biquad::peaking(f0, 24.0, rate, 2.0), f0), 24.0, 0.01);
    EXPECT_NEAR(measured_db(Biquad::peaking(f0, -24.0, rate, 2.0), f0), -24.0, 0.01);
    EXPECT_NEAR(measured_db(Biquad::low_shelf(f0, 12.0, rate, 0.707), 20.0), 12.0, 0.01);
    EXPECT_NEAR(measured_db(Biquad::low_shelf(f0, 12.0, rate, 0.707), 20000.0), 0.0, 0.01);
    EXPECT_NEAR(measured_db(Biquad::high_shelf(f0, -12.0, rate, 0.707), 20000.0), -12.0, 0.01);
    // At the corner the prototype's magnitude equals q, and 20 · log10(√0.5) = -3.0103 dB.
    EXPECT_NEAR(measured_db(Biquad::lowpass(f0, rate, std::sqrt(0.5)), f0), -3.0103, 0.01);
    EXPECT_NEAR(measured_db(Biquad::highpass(f0, rate, std::sqrt(0.5)), f0), -3.0103, 0.01);
}

// Spoils one argument at a time and expects the exact pass-through coefficients, so a bad
// parameter leaves the signal unchanged instead of spreading NaN. Two loops are needed because the
// pass filters take no gain argument.
TEST(FilterDesigns, NonFiniteInputsGiveTheIdentity) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const BiquadCoefficients identity{1.0, 0.0, 0.0, 0.0, 0.0};
    using Gain = BiquadCoefficients (*)(double, double, double, double);
    for (const Gain design : {Gain{&Biquad::peaking}, Gain{&Biquad::low_shelf}, Gain{&Biquad::high_shelf}}) {
        EXPECT_EQ(design(nan, 6.0, 48000.0, 1.0), identity);
        EXPECT_EQ(design(1000.0, nan, 48000.0, 1.0), identity);
        EXPECT_EQ(design(1000.0, inf, 48000.0, 1.0), identity);
        EXPECT_EQ(design(1000.0, 6.0, inf, 1.0), identity);
        EXPECT_EQ(design(1000.0, 6.0, 48000.0, nan), identity);
    }
    using Pass = BiquadCoefficients (*)(double, double, double);
    for (const Pass design : {Pass{&Biquad::lowpass}, Pass{&Biquad::highpass}}) {
        EXPECT_EQ(design(nan, 48000.0, 1.0), identity);
        EXPECT_EQ(design(1000.0, inf, 1.0), identity);
        EXPECT_EQ(design(1000.0, 48000.0, nan), identity);
    }
}

TEST(FilterDesigns, Clamps) {
    const BiquadCoefficients flat = Biquad::peaking(1000.0, 0.0, 48000.0, 1.0);
    EXPECT_EQ(flat.b0, 1.0);
    // At 0 dB the numerator equals the denominator, so the filter passes its input unchanged even
    // though these coefficients are not zero.
    EXPECT_EQ(flat.b1, flat.a1);
    EXPECT_EQ(flat.b2, flat.a2);
    EXPECT_EQ(Biquad::peaking(1000.0, 200.0, 48000.0, 1.0), Biquad::peaking(1000.0, 120.0, 48000.0, 1.0));
    EXPECT_EQ(Biquad::low_shelf(1000.0, -300.0, 48000.0, 1.0), Biquad::low_shelf(1000.0, -120.0, 48000.0, 1.0));
    EXPECT_EQ(Biquad::lowpass(30000.0, 48000.0, 1.0), Biquad::lowpass(0.499 * 48000.0, 48000.0, 1.0));
    EXPECT_EQ(Biquad::lowpass(0.0, 48000.0, 1.0), Biquad::lowpass(1e-6 * 48000.0, 48000.0, 1.0));
    // At a 10 Hz rate the relative floor of 1e-6 · rate would be 1e-5 Hz, so the absolute floor of
    // 1e-4 Hz takes over.
    EXPECT_EQ(Biquad::highpass(0.0, 10.0, 1.0), Biquad::highpass(1e-4, 10.0, 1.0));
    EXPECT_EQ(Biquad::highpass(1000.0, 48000.0, 1e9), Biquad::highpass(1000.0, 48000.0, 1e4));

    EXPECT_EQ(EqBand::create(1000.0f, {}).sample_rate, 8000.0);
    EXPECT_EQ(EqBand::create(std::nanf(""), {}).sample_rate, 48000.0);
    EXPECT_EQ(EqBand::create(1e6f, {}).sample_rate, 384000.0);
    // NaN takes a default while a finite value out of range takes the nearest limit: 99 dB becomes
    // 24.
    const EqBand wild = EqBand::create(48000.0f, {std::nan(""), 99.0, std::nan(""), EqShape::Peak});
    EXPECT_EQ(wild.frequency, 1000.0);
    EXPECT_EQ(wild.gain_db, 24.0);
    EXPECT_EQ(wild.q, 0.707);
    // The band limits frequency to 0.45 · 48000 = 21600 Hz, tighter than the 0.499 · rate of the
    // plain biquad functions.
    EXPECT_EQ(EqBand::create(48000.0f, {30000.0, 0.0, 0.01, EqShape::Peak}).frequency, 21600.0);
    EXPECT_EQ(EqBand::create(48000.0f, {30000.0, 0.0, 0.01, EqShape::Peak}).q, 0.1);
    for (const EqShape pass : {EqShape::LowPass, EqShape::HighPass}) {
        EXPECT_EQ(EqBand::create(48000.0f, {500.0, 12.0, 1.0, pass}).coefficients,
                  EqBand::create(48000.0f, {500.0, 0.0, 1.0, pass}).coefficients);
    }
    // An enum value outside the known shapes falls back to the peaking design.
    EXPECT_EQ(EqBand::design(500.0, 6.0, 1.0, static_cast<EqShape>(9), 48000.0), Biquad::peaking(500.0, 6.0, 48000.0, 1.0));

    TptSvf64 f = TptSvf64::create(48000.0f);
    // 30000 Hz is held to 0.45 · 48000, and q 100 to 32, which gives 1 / 32 = 0.03125.
    f.set_cutoff_q(30000.0, 100.0);
    EXPECT_EQ(f.cutoff, 21600.0);
    EXPECT_EQ(f.k, 0.03125);
    f.set_cutoff_q(std::nan(""), std::nan(""));
    EXPECT_EQ(f.cutoff, 1000.0);
    EXPECT_EQ(f.k, 1.0);
    f.set_cutoff_q_f32(5.0f, 0.1f);
    EXPECT_EQ(f.cutoff, 20.0);
    EXPECT_EQ(f.k, 4.0);
    EXPECT_EQ(TptSvf64::create(1000.0f).sample_rate, 8000.0);
    // Unlike EqBand, this filter does not lower a rate of 1 MHz to 384 kHz.
    EXPECT_EQ(TptSvf64::create(1e6f).sample_rate, 1e6);
    EXPECT_EQ(TptSvf64::create(std::nanf("")).sample_rate, 48000.0);
    EXPECT_EQ(f.set_cutoff_gain(1000.0, 1.0, 0.0), 0.0);
    // The expected value is 10^(48 / 20) − 1, about 250.2, so 60 dB has been held to 48; unclamped
    // it would be 999.
    EXPECT_NEAR(f.set_cutoff_gain(1000.0, 1.0, 60.0), 15.848931924611142 * 15.848931924611142 - 1.0, 1e-9);
}

TEST(FilterDesigns, RetuningOnlyWorksOnChange) {
    EqBand band = EqBand::create(48000.0f, {800.0, 3.0, 1.2, EqShape::LowShelf});
    // Fills the filter memory with signal first, so an update that cleared it would show up below.
    for (int i = 0; i < 5; ++i) band.process(0.3 * i, -0.1 * i);
    EqBand before = band;
    band.update({800.0, 3.0, 1.2, EqShape::LowShelf});
    EXPECT_EQ(std::memcmp(&before, &band, sizeof band), 0);
    // 30 dB clamps to 24, a real change from 3 dB: the coefficients move, but the state must
    // survive or the output would jump.
    band.update({800.0, 30.0, 1.2, EqShape::LowShelf});
    EXPECT_EQ(band.state.values, before.state.values);
    EXPECT_NE(band.coefficients, before.coefficients);
    EXPECT_EQ(band.gain_db, 24.0);
    before = band;
    band.update({800.0, 99.0, 1.2, EqShape::LowShelf});  // clamps to the same 24 dB: nothing to do
    EXPECT_EQ(std::memcmp(&before, &band, sizeof band), 0);

    // A q change reuses the stored tangent; an unchanged call leaves every bit.
    TptSvf64 f = TptSvf64::create(48000.0f);
    f.set_cutoff_q(2000.0, 0.7);
    f.process(0.5);
    const double g = f.g;
    const double ic1 = f.ic1;
    f.set_cutoff_q(2000.0, 3.0);
    EXPECT_EQ(f.g, g);
    EXPECT_EQ(f.ic1, ic1);
    const TptSvf64 same = f;
    f.set_cutoff_q(2000.0, 3.0);
    EXPECT_EQ(std::memcmp(&same, &f, sizeof f), 0);

    FilterState s;
    EXPECT_TRUE(s.is_zero());
    // Negative zero compares equal to zero but has a different bit pattern, so a bytewise test
    // would fail here.
    s.values[3] = -0.0;
    EXPECT_TRUE(s.is_zero());
    // The smallest residue counts as signal; no threshold is applied.
    s.values[7] = 1e-300;
    EXPECT_FALSE(s.is_zero());
    s.clear();
    EXPECT_TRUE(s.is_zero());
}

}  // namespace
}  // namespace velmora::fx
