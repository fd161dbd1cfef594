#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "velmora/synth/modular/source_kernel_tables.hpp"
#include "velmora/synth/phase_reconstruction/moment_prefilter.hpp"
#include "velmora/synth/testing/wavetable_fixture.hpp"
#include "velmora/synth/wavetable/mixture_plan.hpp"

// Alias energy of the mixture completion end to end (integrator, moment prefilter, decimator)
// under sinusoidal phase modulation of a saw template, beside the naive and PolyBLEP saws along
// the same phase. Carrier and modulator sit on multiples of 43 bins, so every true line does and
// everything else below 20 kHz is alias or error.
namespace velmora::synth::phase_reconstruction {
namespace {

constexpr double fs = 48000.0;
constexpr std::size_t fft = 4096;  // 65536 in the long form; the completion's cost limits the run
constexpr std::size_t warmup = 256;
constexpr double bin = fs / fft;
constexpr double fc = 2 * 43 * bin, fm = 43 * bin, beta = 0.5;  // radians of phase deviation

double phase_at(double t) { return 0.1 + fc / fs * t + beta / (2 * std::numbers::pi) * std::sin(2 * std::numbers::pi * fm / fs * t); }
double increment_at(double t) { return phase_at(t + 0.5) - phase_at(t - 0.5); }

struct AliasFigure {
    double total_db = 0.0;                // energy off the 43-bin grid below 20 kHz over all energy
    std::array<double, 5> band_peaks_db{};  // the strongest off-grid bin in each 4 kHz band, against the strongest bin
};

AliasFigure alias_of(const std::vector<double>& x) {
    std::vector<double> in(x);
    std::vector<fftw_complex> out(fft / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(fft), in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    double total = 0.0, alias = 0.0, strongest = 0.0;
    std::array<double, 5> peaks{};
    for (std::size_t k = 1; k <= fft / 2; ++k) {
        const double e = out[k][0] * out[k][0] + out[k][1] * out[k][1];
        const double f = static_cast<double>(k) * bin;
        total += e;
        strongest = std::max(strongest, e);
        if (f < 20000.0 && k % 43 != 0) {
            alias += e;
            auto& peak = peaks[static_cast<std::size_t>(f / 4000.0)];
            peak = std::max(peak, e);
        }
    }
    AliasFigure figure{10.0 * std::log10(alias / total), {}};
    for (std::size_t b = 0; b < 5; ++b) figure.band_peaks_db[b] = 10.0 * std::log10(peaks[b] / strongest + 1e-300);
    return figure;
}

void print(const char* name, const AliasFigure& f) {
    std::printf("%-10s %7.1f dB | off-grid peaks per 4 kHz band:", name, f.total_db);
    for (double p : f.band_peaks_db) std::printf(" %7.1f", p);
    std::printf(" dB\n");
}

double saw_naive(double phase) { return 2.0 * (phase + 0.5 - std::floor(phase + 0.5)) - 1.0; }

// Two-sample polynomial BLEP at the jump from +1 to −1, one sample late.
std::vector<double> polyblep(std::size_t count) {
    std::vector<double> y(count + 1, 0.0);
    for (std::size_t n = 0; n <= count; ++n) {
        const double t = static_cast<double>(n);
        const double p = phase_at(t) + 0.5, d = increment_at(t);
        y[n] += saw_naive(phase_at(t));
        const double prev = phase_at(t - 1.0) + 0.5;
        if (std::floor(p) != std::floor(prev)) {  // the jump fell between n − 1 and n
            const double f = (p - std::floor(p)) / d;  // how far past the jump sample n is, in samples
            y[n] -= -(f * f - 2.0 * f + 1.0);  // residual after the jump
            const double g = (1.0 - (prev - std::floor(prev))) / d;  // samples from n − 1 to the jump
            if (n > 0) y[n - 1] -= (1.0 - g) * (1.0 - g);  // residual before it
        }
    }
    y.pop_back();
    return y;
}

TEST(CompletionAlias, PhaseModulatedSaw) {
    const auto table = testing::make_template({testing::saw_wave(64)}, {64});
    const auto plan = WavetableMixturePlan::bind({table, fs * 32, 1, 32}, std::nullopt);
    ASSERT_TRUE(plan.has_value());
    IntegrationSettings settings = testing::moving_settings(1e-9);
    settings.packed_kernels = 1;
    const PrefilterKernel kernel = Prefilter::build_kernel();
    PrefilterHistory history;
    modular::SourceKernelTables tables;
    modular::SourceKernel::tables_init(tables);
    modular::DecimatorState decimator;
    std::vector<double> ours, naive;
    double pieces = 0.0;
    for (std::size_t n = 0; n < warmup + fft; ++n) {
        const double t = static_cast<double>(n);
        PhaseWindow w;
        for (std::size_t r = 0; r < 20; ++r) w.rows[r] = {phase_at(t + static_cast<double>(r) - 9.5), 0.0, 0.5, 0.0, 0.0};
        for (std::size_t r = 0; r < 20; ++r) w.rows[r][window_channel::frequency] = fs * increment_at(t + static_cast<double>(r) - 9.5);
        PhaseMixtureWork work;
        const IntegrationResult reading = mixture_integrator::render_source(settings, w, *plan, work);
        ASSERT_TRUE(reading.has_value()) << n << " " << int(reading.error().failure) << " panel " << reading.error().interval_index;
        pieces += work.candidate_panels;
        std::array<double, 32> values{};
        for (std::size_t j = 0; j < 32; ++j) values[j] = Prefilter::apply(history, kernel, reading->panels[j].midpoints).value();
        const auto y = modular::Decimator::decimate_checked(decimator, tables, values);
        ASSERT_TRUE(y.has_value());
        if (n >= warmup) {
            ours.push_back(*y);
            naive.push_back(saw_naive(phase_at(t)));
        }
    }
    const std::vector<double> blep_all = polyblep(warmup + fft);
    const std::vector<double> blep(blep_all.begin() + warmup, blep_all.end());
    const AliasFigure a = alias_of(ours), b = alias_of(naive), c = alias_of(blep);
    print("completion", a);
    print("naive", b);
    print("PolyBLEP", c);
    std::printf("%.2f pieces per panel\n", pieces / (32.0 * (warmup + fft)));
    EXPECT_LE(a.total_db, -80.0);
    EXPECT_LE(a.total_db, c.total_db - 30.0);
}

}  // namespace
}  // namespace velmora::synth::phase_reconstruction
