#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace velmora::fx::test {

inline std::vector<float> sine(double hz, double rate, std::size_t frames, float amplitude = 0.5f) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return out;
}

// The pitch a two-tap shifter plays: the median period between rising zero crossings, counting
// only periods that lie wholly where one tap carries at least 95 % of the weight (`phases` holds
// the shifter's phase before each output sample). Across a crossfade the two taps' phases blend,
// which moves the frequency of the whole signal by up to half the crossfade rate; inside the
// segments each tap plays exactly at the pitch ratio.
inline double segment_pitch(const std::vector<float>& x, const std::vector<float>& phases, double rate) {
    auto one_tap = [&](std::size_t i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(phases[i]));
        return std::max(w, 1.0 - w) >= 0.95;
    };
    std::vector<double> periods;
    double last_crossing = -1.0;
    std::size_t run_start = 0;  // first index of the current one-tap stretch
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (!one_tap(i)) {
            last_crossing = -1.0;
            run_start = i + 1;
            continue;
        }
        if (i - 1 < run_start || !(x[i - 1] < 0.0f && x[i] >= 0.0f)) continue;
        const double t = static_cast<double>(i - 1) + static_cast<double>(x[i - 1] / (x[i - 1] - x[i]));
        if (last_crossing >= 0.0) periods.push_back(t - last_crossing);
        last_crossing = t;
    }
    if (periods.empty()) return 0.0;
    const auto mid = periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2);
    std::nth_element(periods.begin(), mid, periods.end());
    return rate / *mid;
}

}  // namespace velmora::fx::test
