#pragma once

// Shared measurement tools of the effect tests: signal generators, a magnitude-and-phase probe
// (double-precision FFT of an impulse response), harmonic distortion, energy decay, static
// curves, "runs until idle" and allocation counts.

#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "velmora/testing/alloc_counter.hpp"

namespace velmora::fx::probe {

// Generators, all in double.
std::vector<double> sine(double hz, double rate, std::size_t frames, double amplitude = 1.0, double phase = 0.0);
std::vector<double> impulse(std::size_t frames);
std::vector<double> noise(std::size_t frames, std::uint32_t seed, double amplitude = 1.0);
// Exponential sweep from f0 to f1 Hz over the whole length.
std::vector<double> sweep(double f0, double f1, double rate, std::size_t frames, double amplitude = 1.0);

// Forward transform of a real signal zero-padded to fft_size (a power of two): bins 0..n/2.
std::vector<std::complex<double>> spectrum(std::span<const double> signal, std::size_t fft_size);

// The frequency response of a linear system measured from its impulse response. `bins` holds
// fft_size/2 + 1 values; bin k lies at k·rate/fft_size.
struct Response {
    std::vector<std::complex<double>> bins;
    double rate = 48000.0;
    std::size_t fft_size = 0;

    double frequency(std::size_t bin) const { return static_cast<double>(bin) * rate / static_cast<double>(fft_size); }
    double magnitude_db(std::size_t bin) const;
    double phase(std::size_t bin) const;
    // The bin nearest to hz.
    std::size_t bin_of(double hz) const;
};

// Runs `system` on an impulse for `length` samples (then the FFT is taken of fft_size >= length).
Response measure(const std::function<double(double)>& system, std::size_t length, std::size_t fft_size, double rate);

// Exact magnitude of an impulse response at one frequency (direct DFT sum, double).
std::complex<double> response_at(std::span<const double> ir, double hz, double rate);

// Harmonic content of a steady sine whose period fits the signal a whole number of times
// (fundamental bin `cycles`, rectangular window).
struct Harmonics {
    double fundamental = 0.0;            // amplitude
    std::vector<double> harmonics;       // amplitudes of harmonics 2.. (index 0 is the second)
    double thd = 0.0;                    // ratio, harmonics 2..count over the fundamental
    double thd_n = 0.0;                  // ratio, everything but DC and the fundamental
};
Harmonics harmonics(std::span<const double> signal, std::size_t cycles, std::size_t count);

// Backward-integrated (Schroeder) energy decay in dB re the total energy, per sample.
std::vector<double> energy_decay_db(std::span<const double> signal);

// The output level a processor settles to for each constant input level.
std::vector<double> static_curve(const std::function<double(double)>& process, std::span<const double> levels,
                                 std::size_t settle = 1);

// Steps `step` (one frame each) until `idle` holds; the frame count, or nullopt past `bound`.
std::optional<std::uint64_t> runs_until_idle(const std::function<void()>& step, const std::function<bool()>& idle,
                                             std::uint64_t bound);

// Heap allocations made by `work` on this thread.
template <typename F>
std::uint64_t allocations_during(F&& work) {
    const testing::AllocationCounter counter;
    work();
    return counter.allocations();
}

// FNV-1a over output bit patterns: any changed bit changes the digest.
struct BitDigest {
    std::uint64_t value = 0xcbf29ce484222325u;
    void add(float x) {
        std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        for (int b = 0; b < 4; ++b, bits >>= 8) value = (value ^ (bits & 0xffu)) * 0x100000001b3u;
    }
};

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

// The gain change in dB that a compressor's static curve asks for at a level in dB: soft knee
// around the threshold, the slope 1/ratio − 1 above it, floored at −limit when limit > 0.
inline double compressor_curve_db(double level_db, double threshold, double ratio, double knee, double limit) {
    const double over = level_db - threshold;
    const double slope = 1.0 / ratio - 1.0;
    double r = 0.0;
    if (knee > 0.0 && std::fabs(over) < knee / 2.0) r = slope * (over + knee / 2.0) * (over + knee / 2.0) / (2.0 * knee);
    else if (over > 0.0) r = slope * over;
    return limit > 0.0 && r < -limit ? -limit : r;
}

}  // namespace velmora::fx::probe
