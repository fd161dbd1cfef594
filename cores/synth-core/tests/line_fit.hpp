/*
 * Fits a least-squares straight line through paired samples, for tests that compare a measured
 * trend with an expected slope.
 */
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::synth::testing {

struct Line {
    double slope = 0.0;
    double offset = 0.0;
};

// The least-squares straight line through the points (x[i], y[i]).
inline Line fit_line(const std::vector<double>& x, const std::vector<double>& y) {
    // Needs at least two different x values, or the divisor is 0. Points (0, 1) and (1, 3) give
    // slope (6 - 4) / (2 - 1) = 2 and offset 1.
    const double n = static_cast<double>(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return {slope, (sy - slope * sx) / n};
}

}  // namespace velmora::synth::testing
