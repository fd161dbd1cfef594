/*
 * Compares the aliasing of an FM node built in two ways, point sampled and reconstructed with the
 * help of shared tables, on a 12 kHz carrier phase-modulated by a sine of the same frequency. Each
 * node renders two seconds, the second one is transformed, and the power outside the carrier bin
 * is summed up to 19 kHz. An oversampled reference built on std::sin goes through the same
 * transform and fixes the level the carrier line must have. The spectra also go to a text file
 * under test-output.
 */
#include <gtest/gtest.h>

#include "power_spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <vector>

#include "velmora/synth/modular/nodes/fm_operator.hpp"
#include "velmora/synth/modular/source_kernel_tables.hpp"

namespace velmora::synth::modular {
namespace {

// The same number is the sample rate handed to the node, which is why alias_energy can compare a
// bin index directly with carrier_hz.
constexpr std::size_t length = 44100;  // one second: 1 Hz bins, the 12 kHz tone periodic in it
constexpr double carrier_hz = 12000.0;
constexpr double index = 5.0;
constexpr double two_pi = 2.0 * std::numbers::pi;

std::vector<double> spectrum(const std::vector<double>& x) { return testing::power_spectrum(x); }

// A 1:1 phase-modulated 12 kHz carrier has true lines only at DC and 12 kHz below 22.05 kHz;
// everything else is alias. Bins up to `top` only (above it lies the decimators' transition).
double alias_energy(const std::vector<double>& power, std::size_t top) {
    // The sideband at 36 kHz folds to 44100 − 36000 = 8100 Hz and is counted; the one at 24 kHz
    // folds to 20100 Hz, above the 19000 the test passes as `top`.
    double sum = 0.0;
    for (std::size_t k = 1; k <= top; ++k)
        if (k != static_cast<std::size_t>(carrier_hz)) sum += power[k];
    return sum;
}

// Reducing n first makes the second second repeat the first exactly, so the kept stretch is
// periodic and needs no window.
double modulator(std::size_t n) {
    return std::sin(two_pi * carrier_hz * static_cast<double>(n % length) / static_cast<double>(length));
}

// The FM node over two seconds (the first settles the filters); the second is kept.
std::vector<double> render_node(FmSource& fm) {
    const float c[] = {1.0f, 0.0f, 0.0f, 1.0f, static_cast<float>(index), 0.0f, 0.0f};
    std::vector<double> kept;
    for (std::size_t n = 0; n < 2 * length; ++n) {
        const float in[] = {static_cast<float>(carrier_hz), 0.0f, 0.0f, static_cast<float>(modulator(n))};
        const float y = fm.render(in, c, static_cast<float>(length));
        if (n >= length) kept.push_back(y);
    }
    return kept;
}

// 32 times oversampled std::sin, decimated by a 2047-tap Blackman-windowed sinc at 20 kHz.
std::vector<double> reference() {
    constexpr std::size_t over = 32, taps = 2047;
    const double fs = static_cast<double>(length * over), cut = 20000.0 / fs;
    std::vector<double> h(taps);
    double sum = 0.0;
    for (std::size_t i = 0; i < taps; ++i) {
        const double m = static_cast<double>(i) - (taps - 1) / 2.0;
        const double sinc = m == 0.0 ? 2.0 * cut : std::sin(two_pi * cut * m) / (std::numbers::pi * m);
        const double r = static_cast<double>(i) / (taps - 1);
        h[i] = sinc * (0.42 - 0.5 * std::cos(two_pi * r) + 0.08 * std::cos(2.0 * two_pi * r));
        sum += h[i];
    }
    std::vector<double> out(length);
    const std::size_t period = length * over;
    for (std::size_t n = 0; n < length; ++n) {
        double acc = 0.0;
        for (std::size_t i = 0; i < taps; ++i) {
            // The signal repeats after `period` samples, so reading it circularly gives the filter
            // its true past and no start-up. Adding `period` before subtracting i keeps the
            // unsigned index from wrapping: n = 0, i = 1 reads sample 1411199.
            const std::size_t at = (n * over + period - i) % period;
            const double t = static_cast<double>(at) / fs;
            acc += h[i] * std::sin(two_pi * carrier_hz * t + index * std::sin(two_pi * carrier_hz * t));
        }
        // Dividing by the sum of the taps gives unit gain at DC, which makes the reference's
        // carrier level comparable with the node's.
        out[n] = acc / sum;
    }
    return out;
}

TEST(PhasePlantAlias, ReconstructedFmAliasesAtLeastSixtyDecibelsBelowPointSampling) {
    auto tables = std::make_shared<SourceKernelTables>();
    SourceKernel::tables_init(*tables);
    FmSource point = FmSource::make(0.0f, 0);
    FmSource rebuilt = FmSource::make(0.0f, 1, tables, static_cast<float>(length));
    const std::vector<double> p = spectrum(render_node(point)), r = spectrum(render_node(rebuilt)),
                              ref = spectrum(reference());
    const std::size_t top = 19000;
    const double ap = alias_energy(p, top), ar = alias_energy(r, top), aref = alias_energy(ref, top);
    const double gap = 10.0 * std::log10(ap / ar);
    std::printf("alias energy below %zu Hz: point %.3e, reconstructed %.3e, oversampled reference %.3e; "
                "gap %.1f dB\n",
                top, ap, ar, aref, gap);
    std::printf("carrier line: point %.4e, reconstructed %.4e, reference %.4e\n", p[12000], r[12000], ref[12000]);
    EXPECT_GE(gap, 60.0);
    // The carrier line itself matches the oversampled reference within 0.1 dB.
    EXPECT_NEAR(10.0 * std::log10(r[12000] / ref[12000]), 0.0, 0.1);

    const std::filesystem::path dir = std::filesystem::current_path() / "test-output";
    std::filesystem::create_directories(dir);
    std::ofstream plot(dir / "phase_plant_alias_spectrum.txt");
    plot << "# Hz point_dB reconstructed_dB reference_dB\n";
    const auto db = [](double x) { return 10.0 * std::log10(std::max(x, 1e-30)); };
    // Every tenth bin is enough to show the lines: multiples of 12000 Hz folded at 44100 Hz land
    // on multiples of 300 Hz.
    for (std::size_t k = 0; k < p.size(); k += 10) plot << k << ' ' << db(p[k]) << ' ' << db(r[k]) << ' ' << db(ref[k]) << '\n';
    std::printf("spectrum: %s\n", (dir / "phase_plant_alias_spectrum.txt").c_str());
}

}  // namespace
}  // namespace velmora::synth::modular
