#include "velmora/kit/rounded_rect.hpp"

#include <cmath>
#include <cstddef>

namespace velmora::kit::rounded_rect {

void dedup_rows(std::vector<float>& stops) { stops.resize(dedup_rows(std::span<float>(stops))); }

std::size_t dedup_rows(std::span<float> stops) {
    if (stops.size() < 2) return stops.size();
    std::size_t kept = 1;
    for (std::size_t i = 1; i < stops.size(); ++i) {
        // Written so that a NaN distance fails the test and the stop is kept.
        const bool too_close = std::fabs(stops[i] - stops[kept - 1]) < kMinStopGap;
        if (!too_close) stops[kept++] = stops[i];
    }
    return kept;
}

}  // namespace velmora::kit::rounded_rect
