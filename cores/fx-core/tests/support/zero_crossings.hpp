#pragma once

#include <cstddef>
#include <vector>

namespace velmora::fx::probe {

// Mean frequency from the first to the last rising zero crossing at or after `begin` (crossings
// placed by linear interpolation); 0 with fewer than two crossings.
inline double zero_crossing_hz(const std::vector<double>& y, std::size_t begin, double rate) {
    double first = -1, last = -1;
    int count = 0;
    for (std::size_t i = begin + 1; i < y.size(); ++i) {
        if (!(y[i - 1] < 0.0 && y[i] >= 0.0)) continue;
        const double t = static_cast<double>(i - 1) + y[i - 1] / (y[i - 1] - y[i]);
        if (first < 0) first = t;
        last = t;
        ++count;
    }
    return count < 2 ? 0.0 : (count - 1) * rate / (last - first);
}

}  // namespace velmora::fx::probe
