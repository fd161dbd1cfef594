#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <vector>

#include "velmora/synth/instrument/contract/instrument.hpp"

namespace velmora::synth::testing_support {

// Magnitudes of the Hann-windowed real spectrum of `signal` (bins 0..n/2), the windowed signal
// padded with zeros to `padded` samples when that is longer (finer bins for peak readings).
inline std::vector<double> magnitudes(const std::vector<float>& signal, std::size_t padded = 0) {
    const std::size_t length = signal.size();
    const std::size_t n = std::max(length, padded);
    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    for (std::size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(length));
        in[i] = i < length ? signal[i] * hann : 0.0;
    }
    fftw_execute(plan);
    std::vector<double> m(n / 2 + 1);
    for (std::size_t k = 0; k < m.size(); ++k) m[k] = std::hypot(out[k][0], out[k][1]);
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    return m;
}

// The frequency of the strongest bin within `width` (a fraction) of `near`, refined by a
// parabola through the log magnitudes.
inline double peak_near(const std::vector<double>& m, double bin_hz, double near, double width = 0.1) {
    const auto lo = static_cast<std::size_t>(near * (1.0 - width) / bin_hz);
    const auto hi = static_cast<std::size_t>(near * (1.0 + width) / bin_hz);
    std::size_t best = lo;
    for (std::size_t k = lo; k <= hi; ++k) {
        if (m[k] > m[best]) best = k;
    }
    const double a = std::log(m[best - 1] + 1e-30), b = std::log(m[best] + 1e-30), c = std::log(m[best + 1] + 1e-30);
    return (static_cast<double>(best) + 0.5 * (a - c) / (a - 2.0 * b + c)) * bin_hz;
}

// The magnitude at the bin nearest `hz`, the largest of it and its two neighbours.
inline double level_at(const std::vector<double>& m, double bin_hz, double hz) {
    const auto k = static_cast<std::size_t>(std::lround(hz / bin_hz));
    return std::max({m[k - 1], m[k], m[k + 1]});
}

// `frames` frames of an instrument, left channel, rendered in blocks of 256.
inline std::vector<float> render_left(Instrument& instrument, std::size_t frames, std::vector<float>* right = nullptr) {
    std::vector<float> left(frames, 0.0f), r(frames, 0.0f);
    for (std::size_t done = 0; done < frames; done += 256) {
        const std::size_t n = std::min<std::size_t>(256, frames - done);
        instrument.render(std::span<float>(left).subspan(done, n), std::span<float>(r).subspan(done, n));
    }
    if (right != nullptr) *right = std::move(r);
    return left;
}

inline double rms(const std::vector<float>& signal, std::size_t begin, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = begin; i < begin + count; ++i) sum += double(signal[i]) * signal[i];
    return std::sqrt(sum / static_cast<double>(count));
}

}  // namespace velmora::synth::testing_support
