/*
 * Maps linear progress to eased progress; every curve here runs from 0 at t = 0 to 1 at t = 1.
 */
#include <algorithm>
#include <cmath>

#include "velmora/vantle/animation.hpp"

namespace velmora::vantle::animation {

float ease(Easing easing, float t) {
    t = std::isfinite(t) ? std::clamp(t, 0.0f, 1.0f) : 0.0f;
    switch (easing) {
        case kLinear: return t;
        case kEaseOutCubic: {
            // At t = 0.5 this gives 0.875.
            const float u = 1.0f - t;
            return 1.0f - u * u * u;
        }
        default: return t * t * (3.0f - 2.0f * t);
    }
}

}  // namespace velmora::vantle::animation
