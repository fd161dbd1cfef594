#pragma once

// Reverberation time of an impulse response in one octave band: a fourth-order band-pass (two
// equal second-order band-pass sections, one octave wide), the backward-integrated energy decay
// and a least-squares line between −5 and −35 dB.

#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "fx_probe.hpp"

namespace velmora::fx::probe {

inline std::vector<double> octave_band(std::span<const double> x, double centre_hz, double rate) {
    // Q of a one-octave band; the cascade of two sections has unit gain at the centre.
    const double w = 2.0 * std::numbers::pi * centre_hz / rate;
    const double alpha = std::sin(w) / (2.0 * std::numbers::sqrt2);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y(x.begin(), x.end());
    for (int section = 0; section < 2; ++section) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y) {
            const double out = b0 * v - b0 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

// T60 in seconds from the slope of the energy decay between −5 and −35 dB; nullopt when the
// decay never reaches −35 dB.
inline std::optional<double> t60(std::span<const double> ir, double rate) {
    const std::vector<double> edc = energy_decay_db(ir);
    std::size_t begin = 0;
    while (begin < edc.size() && edc[begin] > -5.0) ++begin;
    std::size_t end = begin;
    while (end < edc.size() && edc[end] > -35.0) ++end;
    if (end >= edc.size() || end - begin < 8) return std::nullopt;
    double st = 0, sd = 0, stt = 0, std_ = 0;
    const auto n = static_cast<double>(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const double t = static_cast<double>(i) / rate;
        st += t;
        sd += edc[i];
        stt += t * t;
        std_ += t * edc[i];
    }
    const double slope = (n * std_ - st * sd) / (n * stt - st * st);  // dB per second
    return -60.0 / slope;
}

inline std::optional<double> band_t60(std::span<const double> ir, double centre_hz, double rate) {
    const std::vector<double> band = octave_band(ir, centre_hz, rate);
    return t60(band, rate);
}

}  // namespace velmora::fx::probe
