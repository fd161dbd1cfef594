/*
 * Runs the resonance suppressor and its analyser on sines in pink noise and checks what they find,
 * cut and leave alone. Pushed samples are gathered for a spectrum, the peaks in it set target
 * frequencies and depths for the notch bands, and the bands move towards those targets while audio
 * passes. The helpers make repeatable material from fixed seeds and measure levels, so thresholds
 * can be set against known numbers. Other tests cover the layout per rate, range limits, budgets,
 * reset and allocations.
 */
#include "velmora/fx/resonance/resonance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx {
namespace {

// Eleven values in descriptor order, which the tests change by index: 0 and 1 are the detection
// limits, 2 the deepest cut in dB, 9 the parallel mix and 10 the difference listen.
Resonance::Values defaults() { return {1400, 5800, 10, 9, -48, 14, 18, 7, 100, 1, 0}; }

// Pink noise from white noise (Kellet's three-pole fit), scaled to `rms`.
std::vector<double> pink(std::size_t frames, std::uint32_t seed, double rms) {
    const auto white = probe::noise(frames, seed, 1.0);
    std::vector<double> out(frames);
    // Three one-pole low-passes with different corners are added to a share of the white input,
    // and together they approximate the pink slope. They start from zero.
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double w = white[i];
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        out[i] = b0 + b1 + b2 + w * 0.1848;
        sum += out[i] * out[i];
    }
    // The scale comes from the level measured over the whole block, so the result has the
    // requested rms whatever the seed or length.
    const double scale = rms / std::sqrt(sum / static_cast<double>(frames));
    for (double& x : out) x *= scale;
    return out;
}

// Welch power spectrum (Hann, 4096, half overlap) in dB per bin.
std::vector<double> welch_db(const std::vector<float>& x) {
    // Needs at least 4096 samples, or no frame is added and the average is 0 / 0. Four seconds at
    // 48 kHz give 92 frames. The window gain is not divided out, so only differences between two
    // such spectra carry meaning.
    constexpr std::size_t n = 4096;
    std::vector<double> acc(n / 2 + 1, 0.0);
    std::size_t frames = 0;
    for (std::size_t at = 0; at + n <= x.size(); at += n / 2, ++frames) {
        std::vector<double> f(n);
        for (std::size_t i = 0; i < n; ++i)
            f[i] = static_cast<double>(x[at + i]) * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n));
        const auto s = probe::spectrum(f, n);
        for (std::size_t k = 0; k < acc.size(); ++k) acc[k] += std::norm(s[k]);
    }
    // The small constant keeps the logarithm finite for an empty bin, which then reads -300 dB.
    for (double& v : acc) v = 10.0 * std::log10(v / static_cast<double>(frames) + 1e-30);
    return acc;
}

TEST(AnalysisLayout, DecimationAndFftSizeByRate) {
    struct Case {
        float rate;
        std::uint64_t decimation, n;
        double analysis_rate;
    };
    // High rates are brought down before the transform: 192000 / 5 and 384000 / 10 both give 38400
    // Hz. With the size chosen to suit, the bins stay between about 21.5 Hz (44100 / 2048) and
    // 37.5 Hz (38400 / 1024).
    for (const Case c : {Case{44100, 1, 2048, 44100}, Case{48000, 1, 2048, 48000}, Case{96000, 2, 2048, 48000},
                         Case{192000, 5, 1024, 38400}, Case{384000, 10, 1024, 38400}, Case{8000, 1, 256, 8000}}) {
        const AnalysisLayout l = AnalysisLayout::at_rate(c.rate);
        EXPECT_EQ(l.decimation, c.decimation) << c.rate;
        EXPECT_EQ(l.fft_size, c.n) << c.rate;
        EXPECT_EQ(l.analysis_rate, c.analysis_rate) << c.rate;
    }
}

TEST(Resonance, DetectionRangeClamps) {
    struct Case {
        float rate;
        double low, high, expected_low, expected_high;
    };
    // At 8 kHz the upper limit is held to 0.42 * 8000 = 3360 Hz. When the limits cross, the lower
    // one moves to a semitone below the upper: 4000 / 1.0595 is about 3775 Hz. The last two rows
    // reach the fixed bounds, 90 and 300 Hz at the bottom and 10000 Hz for the lower limit.
    for (const Case c : {Case{8000, 1400, 12500, 1400, 3360}, Case{48000, 5000, 4000, 4000 / 1.059463094359, 4000},
                         Case{48000, 10, 100, 90, 300}, Case{48000, 12000, 12500, 10000, 12500}}) {
        Resonance::Values v = defaults();
        v[0] = c.low;
        v[1] = c.high;
        const Resonance r = Resonance::create(AnalysisLayout::at_rate(c.rate), v);
        EXPECT_DOUBLE_EQ(r.settings.low_hz, c.expected_low) << c.rate << " " << c.low << " " << c.high;
        EXPECT_DOUBLE_EQ(r.settings.high_hz, c.expected_high) << c.rate << " " << c.low << " " << c.high;
    }
    // Ten values instead of eleven must stop the program with this message.
    EXPECT_DEATH(Resonance::create(AnalysisLayout::at_rate(48000.0f), std::vector<double>(10, 0.0)),
                 "resonance descriptor shape");
}

struct Material {
    std::vector<float> left, right;
};

Material sines_over_noise(std::size_t frames, const std::vector<double>& hz, double sine_amplitude, double noise_rms,
                          std::size_t stop_first_at = SIZE_MAX) {
    // Different seeds keep the noise of the two channels independent, while the sines added below
    // are identical in both.
    const auto nl = pink(frames, 3, noise_rms), nr = pink(frames, 4, noise_rms);
    Material m;
    for (std::size_t i = 0; i < frames; ++i) {
        double s = 0.0;
        for (std::size_t k = 0; k < hz.size(); ++k) {
            // Only the first sine can be stopped; the default SIZE_MAX keeps it running to the
            // end.
            if (k == 0 && i >= stop_first_at) continue;
            s += sine_amplitude * std::sin(2.0 * std::numbers::pi * hz[k] * static_cast<double>(i) / 48000.0);
        }
        m.left.push_back(static_cast<float>(nl[i] + s));
        m.right.push_back(static_cast<float>(nr[i] + s));
    }
    return m;
}

// The analyser's own noise level at 3 kHz in dB of its power scale.
double noise_level_at(double hz, double noise_rms) {
    ResonanceAnalyzer a = ResonanceAnalyzer::create(AnalysisLayout::at_rate(48000.0f));
    const auto nl = pink(48000 * 4, 3, noise_rms), nr = pink(48000 * 4, 4, noise_rms);
    // At 48 kHz a bin is 23.4375 Hz wide, so 3000 Hz is exactly bin 128. Averaging the powers of
    // bins 125 to 131 over every finished analysis steadies the estimate, which is why count grows
    // by 7 each time.
    const std::size_t bin = static_cast<std::size_t>(std::lround(hz / (48000.0 / 2048.0)));
    double sum = 0.0;
    int count = 0;
    const PeakSettings s{1400, 5800, 9, -48, 10, 14};
    for (std::size_t i = 0; i < nl.size(); ++i)
        if (a.push(static_cast<float>(nl[i]), static_cast<float>(nr[i]), s)) {
            for (std::size_t k = bin - 3; k <= bin + 3; ++k) sum += a.power[k];
            count += 7;
        }
    return 10.0 * std::log10(sum / count);
}

// A 3 kHz sine 12 dB above the pink noise around it gets a notch within one analysis bin, no
// deeper than the maximum cut, and the noise elsewhere keeps its level.
TEST(Resonance, NotchesASineAbovePinkNoiseAndLeavesTheNoise) {
    const double noise_rms = 0.05;
    const double sine_db = noise_level_at(3000.0, noise_rms) + 12.0;
    // Turns the level into an amplitude by 20 * log10, so 12 dB more means about four times the
    // amplitude.
    const double amplitude = std::pow(10.0, sine_db / 20.0);
    const Material in = sines_over_noise(48000 * 6, {3000.0}, amplitude, noise_rms);
    Resonance r = Resonance::create(AnalysisLayout::at_rate(48000.0f), defaults());
    Material out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
    std::size_t analyses_until_found = 0, analyses = 0;
    const double bin = 48000.0 / 2048.0;
    // Depth is a linear share of the signal, not dB: a cut of 10 dB leaves 0.316, so the depth may
    // reach 0.684.
    const double deepest = 1.0 - std::pow(10.0, -10.0 / 20.0);
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        // The phase is read before process because an analysis is recognised by the step from
        // Spectrum to Waiting within a single call.
        const bool was_transforming = r.analyzer.phase == ResonanceAnalyzer::Phase::Spectrum;
        const auto [l, rr] = r.process(in.left[i], in.right[i]);
        out.left[i] = l;
        out.right[i] = rr;
        if (was_transforming && r.analyzer.phase == ResonanceAnalyzer::Phase::Waiting) {
            ++analyses;
            for (const NotchBand& b : r.bands)
                if (analyses_until_found == 0 && b.target_depth > 0.0 && std::fabs(b.target_frequency - 3000.0) <= bin)
                    analyses_until_found = analyses;
        }
        for (const NotchBand& b : r.bands) ASSERT_LE(b.depth, deepest + 1e-12);
    }
    ASSERT_GT(analyses_until_found, 0u) << "no notch at 3 kHz";
    EXPECT_LE(analyses_until_found, 6u);
    // Spectra of the last four seconds, before and after.
    const std::vector<float> before(in.left.end() - 48000 * 4, in.left.end());
    // Leaving out the first two of six seconds gives the notch time to be found and to settle.
    const std::vector<float> after(out.left.end() - 48000 * 4, out.left.end());
    const auto a = welch_db(before), b = welch_db(after);
    const double hz_per_bin = 48000.0 / 4096.0;
    const auto at = [&](double hz) { return static_cast<std::size_t>(std::lround(hz / hz_per_bin)); };
    // Measured: 22.4 -> 19.9 dB at 3 kHz, a cut of about 2.5 dB by the picker's prominence rule.
    EXPECT_LT(b[at(3000.0)], a[at(3000.0)] - 2.0) << "the sine is cut";
    double worst = 0.0;
    // Third-octave band levels away from the notch.
    for (double centre = 100.0; centre < 20000.0; centre *= std::pow(2.0, 1.0 / 3.0)) {
        if (centre > 2200.0 && centre < 4000.0) continue;
        double sa = 0.0, sb = 0.0;
        // The edges lie a factor of 1.12 either side of the centre, about a sixth of an octave, so
        // neighbouring bands nearly touch. Levels return to power before adding, as dB values
        // cannot be summed.
        for (std::size_t k = at(centre / 1.12); k <= at(centre * 1.12); ++k) {
            sa += std::pow(10.0, a[k] / 10.0);
            sb += std::pow(10.0, b[k] / 10.0);
        }
        worst = std::max(worst, std::fabs(10.0 * std::log10(sb / sa)));
    }
    EXPECT_LT(worst, 0.5) << "dB change of the noise away from 3 kHz";
    GTEST_LOG_(INFO) << "found after " << analyses_until_found << " analyses; noise bands changed by at most " << worst
                     << " dB";
}

TEST(Resonance, FourSinesGetFourBandsAndAStoppedSineIsReleased) {
    const std::vector<double> hz{1700.0, 2500.0, 3600.0, 5000.0};
    const Material in = sines_over_noise(48000 * 4, hz, 0.1, 0.01, 48000 * 2);
    Resonance r = Resonance::create(AnalysisLayout::at_rate(48000.0f), defaults());
    std::size_t engaged = 0;
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        r.process(in.left[i], in.right[i]);
        // This is the last frame in which the 1700 Hz sine still sounds, so all four notches
        // should be engaged. The sines are at least 800 Hz apart, so one band cannot match two of
        // them.
        if (i == 48000 * 2 - 1) {
            for (const double f : hz)
                for (const NotchBand& b : r.bands)
                    if (b.depth > 0.1 && std::fabs(b.frequency - f) < 48000.0 / 2048.0) ++engaged;
        }
    }
    EXPECT_EQ(engaged, 4u);
    for (const NotchBand& b : r.bands) {
        // For a band still tuned near the stopped sine, the target must be zero and the depth must
        // have followed it down during the two seconds since.
        if (std::fabs(b.frequency - 1700.0) < 48000.0 / 2048.0) {
            EXPECT_EQ(b.target_depth, 0.0);
            EXPECT_LT(b.depth, 1e-3) << "the notch of the stopped sine has released";
        }
    }
}

TEST(Resonance, ParallelMixZeroIsBitExactAndDifferenceListenIsWhatIsRemoved) {
    const Material in = sines_over_noise(48000, {3000.0}, 0.2, 0.02);
    Resonance::Values v = defaults();
    v[6] = 0.0;
    v[9] = 0.0;
    Resonance off = Resonance::create(AnalysisLayout::at_rate(48000.0f), v);
    // The same vector is edited between the create calls, so the next two instances differ only in
    // entry 10, and their order matters.
    v[9] = 1.0;
    Resonance notched = Resonance::create(AnalysisLayout::at_rate(48000.0f), v);
    v[10] = 1.0;
    Resonance removed = Resonance::create(AnalysisLayout::at_rate(48000.0f), v);
    double removed_energy = 0.0;
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        const auto [l, r] = off.process(in.left[i], in.right[i]);
        ASSERT_EQ(std::memcmp(&l, &in.left[i], 4), 0);
        ASSERT_EQ(std::memcmp(&r, &in.right[i], 4), 0);
        const float kept = notched.process(in.left[i], in.right[i]).first;
        const float gone = removed.process(in.left[i], in.right[i]).first;
        // What the difference listen plays and what the notched output keeps must add up to the
        // input, apart from float rounding.
        ASSERT_NEAR(gone, in.left[i] - kept, 1e-6f);
        removed_energy += static_cast<double>(gone) * gone;
    }
    // Without this, a suppressor that did nothing would pass the check above. The sine alone has
    // an energy of 48000 * 0.2 * 0.2 / 2 = 960, so the limit is low.
    EXPECT_GT(removed_energy, 1.0) << "the notch removes the sine";
}

// A transform spread over many small budgets gives the same powers and peaks bit for bit as
// one that completes at once, decimation included.
TEST(ResonanceAnalyzer, SmallBudgetsGiveTheSameAnalysesAsOneLargeBudget) {
    const AnalysisLayout layout = AnalysisLayout::at_rate(96000.0f);
    ResonanceAnalyzer once = ResonanceAnalyzer::create(layout), spread = ResonanceAnalyzer::create(layout);
    // These budgets exceed the transform size of 2048 at this rate, so no stage has to pause. The
    // small ones below make each stage stop and resume many times.
    once.window_budget = 4096;
    once.fft_budget = std::uint64_t{1} << 40;
    once.spectrum_budget = 4096;
    spread.window_budget = 32;
    spread.fft_budget = 53;
    spread.spectrum_budget = 9;
    const PeakSettings s{1400, 5800, 9, -48, 10, 14};
    const Material in = sines_over_noise(96000 * 2, {2000.0, 4100.0}, 0.2, 0.02);
    std::vector<PeakSlots> a, b;
    std::vector<std::vector<double>> pa, pb;
    for (std::size_t i = 0; i < in.left.size(); ++i) {
        if (const auto p = once.push(in.left[i], in.right[i], s)) {
            a.push_back(*p);
            // The powers are copied as soon as a result appears, so that each result is paired
            // with its own spectrum.
            pa.push_back(once.power);
        }
        if (const auto p = spread.push(in.left[i], in.right[i], s)) {
            b.push_back(*p);
            pb.push_back(spread.power);
        }
    }
    ASSERT_GE(a.size(), 10u);
    // The spread transform may not have finished the last analysis yet.
    ASSERT_LE(a.size() - b.size(), 1u);
    // The spread analyser may be one result behind, so its count sets the bound. Had it produced
    // more than the other, the unsigned subtraction above would wrap to a huge number and fail.
    for (std::size_t k = 0; k < b.size(); ++k) {
        EXPECT_EQ(a[k], b[k]) << "analysis " << k;
        EXPECT_EQ(std::memcmp(pa[k].data(), pb[k].data(), 8 * pa[k].size()), 0) << "analysis " << k;
    }
}

TEST(Resonance, ResetIdleAndAllocations) {
    Resonance r = Resonance::create(AnalysisLayout::at_rate(48000.0f), defaults());
    const Material in = sines_over_noise(48000, {3000.0, 4500.0}, 0.2, 0.02);
    Resonance::Values next = defaults();
    next[2] = 18.0;
    next[10] = 1.0;
    // The material is built before counting starts, so the count covers just the processing, the
    // parameter update and the reset.
    const auto count = probe::allocations_during([&] {
        for (std::size_t i = 0; i < in.left.size(); ++i) r.process(in.left[i], in.right[i]);
        r.update_parameters(next);
        for (std::size_t i = 0; i < in.left.size(); ++i) r.process(in.left[i], in.right[i]);
        r.reset();
    });
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(r.is_idle());
    // Reset clears the sound but not the settings: the listen smoother stands at the 1.0 set
    // through next[10], not at zero.
    EXPECT_EQ(r.difference_listen.current, 1.0);
    // With the difference listen still on, silence must come out as exact zeros, which would
    // expose any state left in the bands.
    for (int i = 0; i < 10000; ++i) {
        const auto [l, rr] = r.process(0.0f, 0.0f);
        ASSERT_EQ(l, 0.0f);
        ASSERT_EQ(rr, 0.0f);
    }
    EXPECT_TRUE(r.is_idle());
}

}  // namespace
}  // namespace velmora::fx
