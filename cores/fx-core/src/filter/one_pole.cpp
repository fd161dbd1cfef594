/*
 * Moves a one-pole smoother n samples on in one step, scaling its distance to the target by (1 -
 * coefficient)^n.
 */
#include "velmora/fx/filter/one_pole.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::fx {

float OnePole::advance(std::uint64_t n) {
    if (n == 0) return value;
    const auto k = static_cast<float>(std::min<std::uint64_t>(n, 2147483647u));
    const float p = std::pow(1.0f - coefficient, k);
    value = (value - target) * p + target;
    return value;
}

}  // namespace velmora::fx
