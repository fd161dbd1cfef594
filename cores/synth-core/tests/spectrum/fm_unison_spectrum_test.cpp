/*
 * Renders the FM operators, the unison node and the additive bank at 48 kHz and checks their
 * spectra against theory. A shared real FFT turns samples into bins: the FM and additive tests use
 * exactly one second, so a bin is 1 Hz and no window is needed, while the unison test uses
 * Hann-windowed frames. Expected FM sidebands come from Bessel functions computed with MPFR,
 * unison pitch from phase advance, and pan from the right-to-left ratio.
 */
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include "velmora/synth/modular/nodes/additive_node.hpp"
#include "velmora/synth/modular/nodes/fm_operator.hpp"
#include "velmora/synth/modular/nodes/unison_node.hpp"

namespace velmora::synth::modular {
namespace {

constexpr double fs = 48000.0;
constexpr double pi = std::numbers::pi;

// The spectrum of `x` under `window` (empty: none), bins 0..n/2.
std::vector<std::complex<double>> spectrum(const std::vector<double>& x, const std::vector<double>& window = {}) {
    const int n = static_cast<int>(x.size());
    std::vector<double> in(x);
    if (!window.empty()) {
        for (int i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] *= window[static_cast<std::size_t>(i)];
    }
    std::vector<std::complex<double>> out(static_cast<std::size_t>(n / 2 + 1));
    // FFTW_ESTIMATE plans without touching the arrays, so the input can be filled first. The
    // transform is unscaled: a sine of amplitude A centred on a bin reads A*n/2, hence the factor
    // 2 and the division by the length in the callers.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    return out;
}

std::vector<double> hann(std::size_t n) {
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) w[i] = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n));
    return w;
}

double db(double a) { return 20.0 * std::log10(a); }

double bessel_j(long n, double x) {
    mpfr_t r, v;
    mpfr_inits2(128, r, v, nullptr);
    mpfr_set_d(v, x, MPFR_RNDN);
    mpfr_jn(r, n, v, MPFR_RNDN);
    const double out = mpfr_get_d(r, MPFR_RNDN);
    mpfr_clears(r, v, nullptr);
    return out;
}

// A 12 kHz carrier phase-modulated by a 500 Hz sine: one second gives whole-Hz bins, so every
// sideband falls on its own bin without a window.
TEST(FmSpectrum, SidebandsMatchTheBesselAmplitudes) {
    constexpr double fc = 12000.0, fm = 500.0;
    const std::size_t n = static_cast<std::size_t>(fs);
    for (double index : {0.5, 1.0, 2.4048, 5.0}) {
        for (bool wide : {true, false}) {
            Fm64Source op64 = Fm64Source::make(48000.0f, 0.0, 0);
            FmSource op32 = FmSource::make(0.0f, 0);
            const float index32 = static_cast<float>(index);
            std::vector<double> y(n);
            for (std::size_t i = 0; i < n; ++i) {
                const double mod = std::sin(2.0 * pi * fm * static_cast<double>(i) / fs);
                if (wide) {
                    y[i] = op64.render(std::array<double, 4>{fc, 0, 0, mod}, std::array<double, 7>{1, 0, 0, 1, index, 0, 0});
                } else {
                    y[i] = op32.render(std::array<float, 4>{static_cast<float>(fc), 0, 0, static_cast<float>(mod)},
                                       std::array<float, 7>{1, 0, 0, 1, index32, 0, 0}, 48000.0f);
                }
            }
            const auto s = spectrum(y);
            // The binary32 operator sees the index rounded to float, so its expected amplitudes
            // use that same rounded value.
            const double used = wide ? index : static_cast<double>(index32);
            double worst = 0.0;
            int checked = 0;
            // Sidebands -23 to 23 lie at 500 to 23500 Hz; the next pair would fall on 0 Hz and on
            // half the rate.
            for (long k = -23; k <= 23; ++k) {
                const double expected = std::fabs(bessel_j(k, used));
                // Lines at or below -80 dB are skipped, which matters near a null: at index 2.4048
                // the carrier's amplitude is about 1.3e-5, or -98 dB.
                if (db(expected) <= -80.0) continue;
                const double measured = 2.0 * std::abs(s[static_cast<std::size_t>(fc + static_cast<double>(k) * fm)]) / fs;
                const double error = std::fabs(db(measured) - db(expected));
                worst = std::max(worst, error);
                ++checked;
                EXPECT_LT(error, 0.05) << "index " << index << (wide ? " binary64" : " binary32") << " sideband " << k;
            }
            std::printf("FM index %.4f %s: %d sidebands, worst %.2e dB\n", index, wide ? "binary64" : "binary32", checked,
                        worst);
        }
    }
}

// The frequency of the strongest component, from the phase advance of its bin between two
// Hann frames a tenth of a second apart.
double measured_hz(const std::vector<double>& x) {
    const std::size_t n = 48000, hop = 4800;
    const auto w = hann(n);
    const auto a = spectrum(std::vector<double>(x.begin(), x.begin() + n), w);
    const auto b = spectrum(std::vector<double>(x.begin() + hop, x.begin() + hop + n), w);
    std::size_t peak = 1;
    for (std::size_t k = 1; k < a.size(); ++k) {
        if (std::abs(a[k]) > std::abs(a[peak])) peak = k;
    }
    const double expected_turn = 2.0 * pi * static_cast<double>(peak * hop) / static_cast<double>(n);
    // A component exactly on the bin turns by expected_turn in one hop; the remainder, wrapped to
    // half a turn either way, gives its offset from the bin. For 443.829 Hz the peak is bin 444, d
    // is about -0.1075 rad and the correction -0.171 Hz. The wrap allows offsets up to 5 Hz, far
    // more than half a bin.
    const double d = std::remainder(std::arg(b[peak]) - std::arg(a[peak]) - expected_turn, 2.0 * pi);
    return static_cast<double>(peak) * fs / static_cast<double>(n) + d * fs / (2.0 * pi * static_cast<double>(hop));
}

TEST(UnisonSpectrum, ThreeOscillatorsSitAtTheirDetuneAndPan) {
    // Eleven shared values, then six per oscillator. The checks below rely on the 15, the detune
    // step in cents, and the 0.6, the pan of the outer oscillators.
    std::vector<float> c{1, 0, 0, 1, 0.5f, 0, 0, 15, 0.6f, 0, 0};
    for (int k = 0; k < 3; ++k) c.insert(c.end(), {1, 0, 1, 0, 0, 0});
    UnisonState state = UnisonAdapter::make(3, 48000.0f, OscillatorFrequency::Sine, c);
    const std::size_t frames = 4 * 48000;
    std::array<std::vector<double>, 5> out;
    for (auto& o : out) o.resize(frames);
    std::array<float, 5> frame{};
    for (std::size_t i = 0; i < frames; ++i) {
        // Outputs 0 and 1 are the left and right sums, 2 to 4 the single oscillators.
        UnisonAdapter::render(state, std::array<float, 6>{440, 0, 0, 0, 0, 0}, c, frame);
        for (std::size_t j = 0; j < 5; ++j) out[j][i] = frame[j];
    }
    // Four seconds of the sums: the oscillators lie 15 bins of 0.25 Hz apart.
    const auto w = hann(frames);
    const auto left = spectrum(out[0], w), right = spectrum(out[1], w);
    for (int k = 0; k < 3; ++k) {
        const double target = 440.0 * std::exp2(15.0 * (k - 1) / 1200.0);
        const double hz = measured_hz(out[2 + static_cast<std::size_t>(k)]);
        const double cents = 1200.0 * std::log2(hz / target);
        EXPECT_LT(std::fabs(cents), 0.01) << k;
        const std::size_t bin = static_cast<std::size_t>(std::lround(target * 4.0));
        const double rho = std::abs(right[bin]) / std::abs(left[bin]);
        // Inverts equal-power panning, where the squared gains go as 1 + p and 1 - p: at p = 0.6
        // the squared ratio is 4, and (4 - 1) / (4 + 1) gives 0.6 back. Reading both sides at the
        // same bin cancels the loss from a line lying between bins.
        const double pan = (rho * rho - 1.0) / (rho * rho + 1.0);
        EXPECT_NEAR(pan, 0.6 * (k - 1), 1e-3) << k;
        std::printf("unison oscillator %d: %.6f Hz (%+.2e cents), pan %+.5f\n", k, hz, cents, pan);
    }
}

// A 64-partial saw at whole-Hz fundamentals that do not divide the rate, so that any folded
// partial would land on a bin of its own: nothing but the harmonics below 0.45 × rate sounds.
TEST(AdditiveSpectrum, SawBankNeverSoundsAPartialAboveTheFade) {
    std::vector<float> c{1, 0, 0, 1, 1, 0, 0};
    for (int k = 0; k < 64; ++k) {
        // Partial k + 1 gets ratio k + 1 and level 1/(k + 1).
        c.insert(c.end(), {static_cast<float>(k + 1), 1.0f / static_cast<float>(k + 1), 0, 0, 0, 5, 0, 150, 0.7f, 250,
                           0, 0, 0, 0});
    }
    const std::size_t n = static_cast<std::size_t>(fs);
    for (int f0 : {347, 733, 1499, 5003}) {
        PartialBank bank = PartialAdapter::make(64, std::span<const float>(c).subspan(partial_slot::shared), 48000.0f);
        std::vector<double> y(n);
        for (double& v : y) {
            v = PartialAdapter::render(bank, std::array<float, 5>{static_cast<float>(f0), 0, 0, 0, 0}, c, 48000.0f, false);
        }
        const auto s = spectrum(y);
        double worst = 0.0;
        for (std::size_t bin = 1; bin < s.size(); ++bin) {
            // At 5003 Hz partials 1 to 4 are allowed, up to 20012 Hz. A fifth at 25015 Hz would
            // fold to 22985 Hz, which is no multiple of 5003 and so would count as a stray line.
            const bool harmonic = bin % static_cast<std::size_t>(f0) == 0 && bin / static_cast<std::size_t>(f0) <= 64 &&
                                  static_cast<double>(bin) < 0.45 * fs;
            if (!harmonic) worst = std::max(worst, 2.0 * std::abs(s[bin]) / fs);
        }
        EXPECT_LT(db(worst), -100.0) << f0;
        std::printf("additive saw at %d Hz: strongest line off the harmonics %.1f dB\n", f0, db(worst));
    }
}

}  // namespace
}  // namespace velmora::synth::modular
