/*
 * Generates test signals and measures what a processor makes of them: spectra, single-frequency
 * responses, harmonic distortion, energy decay, static curves and the time to idle. measure and
 * harmonics both go through spectrum, which works in buffers that plan_for keeps for each
 * transform size. That cache is shared and has no lock, so calls that reach spectrum have to stay
 * on one thread. Transforms are unscaled; harmonics applies its own scaling.
 */
#include "fx_probe.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>

namespace velmora::fx::probe {

std::vector<double> sine(double hz, double rate, std::size_t frames, double amplitude, double phase) {
    std::vector<double> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate + phase);
    return out;
}

std::vector<double> impulse(std::size_t frames) {
    std::vector<double> out(frames, 0.0);
    if (frames > 0) out[0] = 1.0;
    return out;
}

std::vector<double> noise(std::size_t frames, std::uint32_t seed, double amplitude) {
    // A fixed seed repeats the same sequence on each run, so exact comparisons stay reproducible.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<double> out(frames);
    for (double& v : out) v = dist(rng);
    return out;
}

std::vector<double> sweep(double f0, double f1, double rate, std::size_t frames, double amplitude) {
    std::vector<double> out(frames);
    const double seconds = static_cast<double>(frames) / rate;
    // The frequency grows as f0·exp(k·t/seconds): from 20 to 20000 Hz, k ≈ 6.908 and halfway it is
    // about 632 Hz. Both ends must be positive and differ, since k is a divisor below.
    const double k = std::log(f1 / f0);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        out[i] = amplitude * std::sin(2.0 * std::numbers::pi * f0 * seconds / k * (std::exp(t / seconds * k) - 1.0));
    }
    return out;
}

namespace {

// Planning costs far more than a transform, so each size keeps its plan and buffers.
struct Plan {
    std::size_t size = 0;
    double* in = nullptr;
    fftw_complex* out = nullptr;
    fftw_plan plan = nullptr;

    Plan() = default;
    // Plan owns raw FFTW memory, so a copy would free it twice.
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
    // The cache lives to the end of the process; freed then, so that the leak check sees none.
    ~Plan() {
        if (plan != nullptr) fftw_destroy_plan(plan);
        fftw_free(in);
        fftw_free(out);
    }
};

Plan& plan_for(std::size_t fft_size) {
    static std::map<std::size_t, Plan> plans;
    // The first use of a size inserts an empty Plan. Map entries do not move, so the reference
    // stays valid when other sizes are added later.
    Plan& p = plans[fft_size];
    if (p.plan == nullptr) {
        p.size = fft_size;
        p.in = fftw_alloc_real(fft_size);
        p.out = fftw_alloc_complex(fft_size / 2 + 1);
        p.plan = fftw_plan_dft_r2c_1d(static_cast<int>(fft_size), p.in, p.out, FFTW_ESTIMATE);
    }
    return p;
}

}  // namespace

std::vector<std::complex<double>> spectrum(std::span<const double> signal, std::size_t fft_size) {
    Plan& p = plan_for(fft_size);
    const std::size_t used = std::min(signal.size(), fft_size);
    std::copy_n(signal.begin(), used, p.in);
    // The buffer still holds the previous signal of this size, so the rest must be cleared. A
    // signal longer than fft_size is cut off.
    std::fill(p.in + used, p.in + fft_size, 0.0);
    fftw_execute(p.plan);
    std::vector<std::complex<double>> out(fft_size / 2 + 1);
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = {p.out[k][0], p.out[k][1]};
    return out;
}

double Response::magnitude_db(std::size_t bin) const { return 20.0 * std::log10(std::abs(bins[bin])); }
double Response::phase(std::size_t bin) const { return std::arg(bins[bin]); }
std::size_t Response::bin_of(double hz) const {
    // Rounds to the nearest bin: 1000 Hz at 48 kHz with 8192 points is 170.67, so bin 171.
    // Frequencies past the end take the last bin.
    const auto k = static_cast<std::size_t>(std::llround(hz / rate * static_cast<double>(fft_size)));
    return std::min(k, bins.size() - 1);
}

Response measure(const std::function<double(double)>& system, std::size_t length, std::size_t fft_size, double rate) {
    std::vector<double> ir(length);
    for (std::size_t i = 0; i < length; ++i) ir[i] = system(i == 0 ? 1.0 : 0.0);
    return {spectrum(ir, fft_size), rate, fft_size};
}

// A direct sum at one frequency, so hz need not fall on an FFT bin; each call costs a pass over
// the whole response.
std::complex<double> response_at(std::span<const double> ir, double hz, double rate) {
    std::complex<double> sum = 0.0;
    const double w = 2.0 * std::numbers::pi * hz / rate;
    for (std::size_t i = 0; i < ir.size(); ++i) sum += ir[i] * std::polar(1.0, -w * static_cast<double>(i));
    return sum;
}

// The signal must hold a whole number of periods, given by cycles, so that the fundamental and its
// harmonics fall on single bins instead of leaking into neighbours.
Harmonics harmonics(std::span<const double> signal, std::size_t cycles, std::size_t count) {
    const std::size_t n = signal.size();
    std::vector<double> in(signal.begin(), signal.end());
    const auto bins = spectrum(in, n);
    // 2/n turns a bin into a peak amplitude: 0.5 over 4800 frames gives a bin of 1200, and 2 ·
    // 1200/4800 = 0.5. Harmonics beyond the last bin count as 0.
    auto amplitude = [&](std::size_t k) { return k < bins.size() ? 2.0 * std::abs(bins[k]) / static_cast<double>(n) : 0.0; };
    Harmonics h;
    h.fundamental = amplitude(cycles);
    double power = 0.0;
    for (std::size_t m = 2; m <= count; ++m) {
        const double a = amplitude(m * cycles);
        h.harmonics.push_back(a);
        power += a * a;
    }
    h.thd = std::sqrt(power) / h.fundamental;
    double rest = 0.0;
    // Starts at 1 to leave the DC offset out of the noise.
    for (std::size_t k = 1; k < bins.size(); ++k)
        if (k != cycles) rest += amplitude(k) * amplitude(k);
    h.thd_n = std::sqrt(rest) / h.fundamental;
    return h;
}

std::vector<double> energy_decay_db(std::span<const double> signal) {
    std::vector<double> out(signal.size());
    double remaining = 0.0;
    // Summing from the end gives each sample the energy still to come: {1, 1} yields 2 and 1, so 0
    // and about −3 dB. Silence gives −∞ throughout instead of a NaN from 0/0.
    for (std::size_t i = signal.size(); i-- > 0;) {
        remaining += signal[i] * signal[i];
        out[i] = remaining;
    }
    const double total = out.empty() ? 0.0 : out[0];
    for (double& v : out) v = total > 0.0 ? 10.0 * std::log10(v / total) : -INFINITY;
    return out;
}

std::vector<double> static_curve(const std::function<double(double)>& process, std::span<const double> levels,
                                 std::size_t settle) {
    std::vector<double> out;
    out.reserve(levels.size());
    for (const double x : levels) {
        double y = 0.0;
        // The system is not reset between levels, so its state carries over and settle has to
        // outlast that. At least one call is made even for settle 0.
        for (std::size_t i = 0; i < std::max<std::size_t>(settle, 1); ++i) y = process(x);
        out.push_back(y);
    }
    return out;
}

std::optional<std::uint64_t> runs_until_idle(const std::function<void()>& step, const std::function<bool()>& idle,
                                             std::uint64_t bound) {
    // Idle is asked before each step, so n is the number of steps taken: 0 if it is idle at once,
    // and bound itself still counts as success.
    for (std::uint64_t n = 0; n <= bound; ++n) {
        if (idle()) return n;
        step();
    }
    return std::nullopt;
}

}  // namespace velmora::fx::probe
